// Opens the toolkit once for a test program that shows dialogs (run under xvfb-run) and closes
// it at the end. The locale is the environment's, as in the program.
#include <gtest/gtest.h>

#include <clocale>

#include "platform/mfc/winapp.h"

namespace {

class ToolkitEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        std::setlocale(LC_ALL, "");
        static char name[] = "zolvane-test";
        static char* argv[] = {name, nullptr};
        ASSERT_TRUE(AfxWinInit(1, argv)) << "no display: run the test under xvfb-run";
    }
    void TearDown() override { AfxWinTerm(); }
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new ToolkitEnvironment);

}  // namespace
