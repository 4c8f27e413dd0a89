/*
 * Checks on a worker that the download area answers, then opens the clicked address; clicks made
 * during a check are dropped, not queued.
 */
#include "app/TickerLink.h"

#include "app/WebAddress.h"
#include "platform/Worker.h"

#include <QDesktopServices>

#include <utility>

TickerLink::TickerLink(Reachability downloadAreaReachable, QObject* parent)
    : QObject(parent), reachable_(std::move(downloadAreaReachable)) {}

void TickerLink::open(const QString& address) {
    if (checking_) {
        return;
    }
    checking_ = true;
    Worker::runDetached(
        [reachable = reachable_](std::stop_token stop) {
            return WorkResult{reachable(stop) ? 0 : 1, QString()};
        },
        this,
        [this, address](const WorkResult& result) {
            // Cleared before the result is judged, so a failed check or an unusable address does
            // not block the next click.
            checking_ = false;
            const auto url = WebAddress::forBrowser(address);
            if (result.ok() && url) {
                QDesktopServices::openUrl(*url);
            }
        });
}
