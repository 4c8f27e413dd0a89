#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace WebAddress {

// The address to hand to the holder's browser, or nothing. Addresses come from the network (the
// configuration file, the service), so only web addresses are opened, never a program or file.
std::optional<QUrl> forBrowser(const QString& text);

}  // namespace WebAddress
