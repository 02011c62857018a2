// The page as the browser gets it: the packaged page with the bridge script ahead of its module,
// the bridge script and the other packaged files.

#include <string>

#include "panel_server_impl.hpp"

namespace zorvex::shell {

namespace {

// The tag is left open before its closing bracket, so a module script with further attributes
// still matches.
constexpr std::string_view kModuleScriptTag = "<script type=\"module\"";

}  // namespace

Status PanelServer::Impl::assemble_page() {
    const PackagedAsset* index = config_.find_asset("/");
    // A missing index and a page without the tag both end as npos, so the one check below covers
    // both before index is used.
    const auto module_at =
        index == nullptr ? std::string_view::npos : index->body.find(kModuleScriptTag);
    if (module_at == std::string_view::npos) return Error{"the packaged page has no module script"};
    page_.assign(index->body.substr(0, module_at));
    page_ += "<script src=\"";
    page_ += kBridgePath;
    page_ += "\"></script>\n  ";
    // The rest begins with the module tag itself, so nothing of the page is lost. A plain script
    // runs as it is parsed and a module only after parsing, so the bridge is in place first.
    page_ += index->body.substr(module_at);
    return success();
}

PanelServer::Impl::Response PanelServer::Impl::answer_page(const Request& request,
                                                           std::string_view target) const {
    Response res;
    const PackagedAsset* asset = nullptr;
    // Tested before the assets: find_asset("/") would give the page without its bridge script.
    if (target == "/" || target == "/index.html") {
        res = reply(request, http::status::ok, page_, "text/html; charset=utf-8");
    } else if (target == kBridgePath) {
        res = reply(request, http::status::ok, std::string(config_.browser_bridge_script),
                    "text/javascript; charset=utf-8");
    } else if ((asset = config_.find_asset(target)) != nullptr) {
        res = reply(request, http::status::ok, std::string(asset->body), asset->content_type);
    } else {
        res = reply(request, http::status::not_found, "", "text/plain");
    }
    return res;
}

}  // namespace zorvex::shell
