// Icon resources: .ico bytes of the resource table loaded into toolkit icons, once per id.
#include <wx/app.h>
#include <wx/imagbmp.h>
#include <wx/image.h>
#include <wx/mstream.h>

#include <map>
#include <memory>

#include "platform/mfc/window_wx.h"

namespace mfc_impl {
namespace {

std::map<UINT, std::unique_ptr<HICON__>>& Cache() {
    static std::map<UINT, std::unique_ptr<HICON__>> cache;
    return cache;
}

}  // namespace

HICON LoadIconResource(UINT id) {
    auto& cache = Cache();
    if (auto found = cache.find(id); found != cache.end()) {
        return found->second.get();
    }
    const AFX_ICONRES* resource = AfxFindIconResource(id);
    // A null result here or below is not cached, so a later call for the same id tries again, for
    // example once wxTheApp exists.
    if (resource == nullptr || wxTheApp == nullptr) {
        return nullptr;
    }
    // The handler list is global to wxImage and owns what it is given, so the check keeps a second
    // icon from adding another handler.
    if (wxImage::FindHandler(wxBITMAP_TYPE_ICO) == nullptr) {
        wxImage::AddHandler(new wxICOHandler);
    }
    wxMemoryInputStream stream(resource->data.data(), resource->data.size());
    auto icon = std::make_unique<HICON__>();
    icon->bundle.AddIcon(stream, wxBITMAP_TYPE_ICO);
    if (icon->bundle.IsEmpty()) {
        return nullptr;
    }
    // Moving the unique_ptr leaves the icon at the same address, so this handle stays valid until
    // ReleaseIcons.
    HICON handle = icon.get();
    cache.emplace(id, std::move(icon));
    return handle;
}

void ReleaseIcons() { Cache().clear(); }

}  // namespace mfc_impl
