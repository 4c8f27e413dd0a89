#pragma once

#include <QUrl>

// What the home page's embedded browser may do with an address it is asked to open. The page
// comes from the network, so the browser shows web pages of the home page's own host and nothing
// else: a link the holder follows to another host opens in the holder's own browser, and
// anything that is not a web address is never opened at all.
namespace BrowserPolicy {

enum class Navigation { Load, OpenOutside, Refuse };

// Where the request comes from: the page itself, a frame inside it, or a new window it asks for.
enum class Frame { Main, Sub, NewWindow };

// home: the address the home page shows; target: the address asked for; userAction: the holder
// clicked for it (a link, or a window a click opened), rather than a script or a redirect.
Navigation forNavigation(const QUrl& home, const QUrl& target, Frame frame, bool userAction);

}  // namespace BrowserPolicy
