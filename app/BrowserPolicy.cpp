#include "app/BrowserPolicy.h"

#include "app/WebAddress.h"

namespace BrowserPolicy {

Navigation forNavigation(const QUrl& home, const QUrl& target, Frame frame, bool userAction) {
    if (!WebAddress::forBrowser(target.toString(QUrl::FullyEncoded))) {
        return Navigation::Refuse;
    }
    // A frame shows what the page embeds, inside the page's own area.
    if (frame == Frame::Sub) {
        return Navigation::Load;
    }
    if (frame == Frame::Main && target.host().compare(home.host(), Qt::CaseInsensitive) == 0) {
        return Navigation::Load;
    }
    // The holder's browser opens only what the holder clicked: a page does not get to start
    // another program on its own.
    return userAction ? Navigation::OpenOutside : Navigation::Refuse;
}

}  // namespace BrowserPolicy
