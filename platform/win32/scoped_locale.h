// For tests: switches the process's locale for one scope and puts the previous one back.
// setlocale is process-wide, so tests that use this must not run conversions on other threads
// meanwhile.
#pragma once

#include <clocale>
#include <string>

class ScopedLocale {
  public:
    explicit ScopedLocale(const char* name) : previous_(std::setlocale(LC_ALL, nullptr)) {
        ok_ = std::setlocale(LC_ALL, name) != nullptr;
    }
    ~ScopedLocale() { std::setlocale(LC_ALL, previous_.c_str()); }
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;

    // False when the locale is not installed (scripts/install-deps makes the ones tests use).
    bool ok() const { return ok_; }

  private:
    std::string previous_;
    bool ok_ = false;
};
