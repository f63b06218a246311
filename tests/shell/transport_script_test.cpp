// The GTK transport script and the window agree on the script message handler: the script
// reaches the handler by the name the window registers, or every call would go nowhere.
#include "shell/gtk/transport_script.hpp"

#include <string>

#include <gtest/gtest.h>

namespace veltrun::shell::gtk {
namespace {

TEST(GtkTransportScript, ReachesTheHandlerTheWindowRegisters) {
  const std::string handler = "window.webkit.messageHandlers." + std::string(kIpcChannel) + ";";
  EXPECT_NE(gtk_transport_script.find(handler), std::string_view::npos) << gtk_transport_script;
}

}  // namespace
}  // namespace veltrun::shell::gtk
