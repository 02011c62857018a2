#include "zorvex/shell/panel_server.hpp"

namespace zorvex::shell {

class PanelServer::Impl {};

PanelServer::PanelServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PanelServer::~PanelServer() = default;

Result<std::unique_ptr<PanelServer>> PanelServer::start(const AppConfig&, ShellCore&, PostToUi) {
    return Error{"the browser panel is not built yet"};
}

std::uint16_t PanelServer::port() const { return 0; }
std::string PanelServer::url() const { return {}; }
std::size_t PanelServer::open_streams() const { return 0; }
void PanelServer::deliver_event(std::string_view, std::string_view) {}

}  // namespace zorvex::shell
