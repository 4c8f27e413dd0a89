/*
 * Picks the message from the tries left: 0 reports a locked PIN, while another number, such as 2,
 * is appended to the wrong-PIN text.
 */
#include "requests/PinRefusal.h"

void tellUserPinRefused(Dialogs& dialogs, const TextSource& texts, int userTriesLeft) {
    if (userTriesLeft == 0) {
        dialogs.showMessage(texts(TextId::PinLocked), texts(TextId::Caption),
                            MessageIcon::Information);
    } else {
        dialogs.showMessage(texts(TextId::WrongPinTriesLeft) + QString::number(userTriesLeft),
                            texts(TextId::Caption), MessageIcon::Error);
    }
}
