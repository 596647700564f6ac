#include "platform/mfc/ui_seam.h"

namespace mfc_impl {
namespace {

UiSeam& RealSeam() {
    static UiSeam seam;
    return seam;
}

UiSeam*& Installed() {
    static UiSeam* installed = nullptr;
    return installed;
}

}  // namespace

UiSeam& Seam() { return Installed() != nullptr ? *Installed() : RealSeam(); }

UiSeam* InstallSeam(UiSeam* seam) {
    UiSeam* previous = Installed();
    Installed() = seam;
    return previous;
}

}  // namespace mfc_impl
