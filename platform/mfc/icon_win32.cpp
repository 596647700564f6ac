// Icons: the program's own resources first (icon 128 of the .exe), then the .ico bytes of the
// resource table, so that a program without a resource script (the tests) has them too.
#include <cstdint>
#include <cstring>
#include <map>

#include "platform/mfc/trace.h"
#include "platform/mfc/window_win32.h"

namespace mfc_impl {
namespace {

struct CachedIcon {
    HICON icon;
    bool owned;  // made here, so destroyed here; LoadIcon's icons belong to the system
};

std::map<UINT, CachedIcon>& Cache() {
    static std::map<UINT, CachedIcon> cache;
    return cache;
}

std::uint32_t ReadLe(const unsigned char* p, int bytes) {
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | p[i];
    return value;
}

}  // namespace

// The image of the system icon size with the most colours, from an .ico file's bytes; null
// when there is none or the bytes are not an icon.
HICON IconFromIcoBytes(std::span<const unsigned char> ico) {
    const int wanted = ::GetSystemMetrics(SM_CXICON);
    if (ico.size() < 6 || ReadLe(ico.data(), 2) != 0 || ReadLe(ico.data() + 2, 2) != 1) {
        return nullptr;
    }
    const std::uint32_t count = ReadLe(ico.data() + 4, 2);
    if (ico.size() < 6 + 16 * static_cast<size_t>(count)) {
        return nullptr;
    }
    const unsigned char* best = nullptr;
    std::uint32_t bestBits = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const unsigned char* entry = ico.data() + 6 + 16 * i;
        const int width = entry[0] == 0 ? 256 : entry[0];
        const std::uint32_t bits = ReadLe(entry + 6, 2);
        if (width == wanted && (best == nullptr || bits > bestBits)) {
            best = entry;
            bestBits = bits;
        }
    }
    if (best == nullptr) {
        return nullptr;
    }
    const std::uint32_t size = ReadLe(best + 8, 4);
    const std::uint32_t offset = ReadLe(best + 12, 4);
    if (offset > ico.size() || size > ico.size() - offset) {
        return nullptr;
    }
    return ::CreateIconFromResourceEx(const_cast<PBYTE>(ico.data() + offset), size, TRUE,
                                      0x00030000, wanted, wanted, LR_DEFAULTCOLOR);
}

HICON LoadIconResource(UINT id) {
    auto& cache = Cache();
    if (auto found = cache.find(id); found != cache.end()) {
        return found->second.icon;
    }
    CachedIcon cached{::LoadIconW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id)), false};
    if (cached.icon == nullptr) {
        const AFX_ICONRES* resource = AfxFindIconResource(id);
        cached = {resource != nullptr ? IconFromIcoBytes(resource->data) : nullptr, true};
    }
    if (cached.icon == nullptr) {
        return nullptr;
    }
    cache.emplace(id, cached);
    return cached.icon;
}

void ReleaseIcons() {
    for (const auto& [id, cached] : Cache()) {
        if (cached.owned && !::DestroyIcon(cached.icon)) {
            TRACE(traceAppMsg, 0, L"DestroyIcon failed: %lu\n", ::GetLastError());
        }
    }
    Cache().clear();
}

}  // namespace mfc_impl
