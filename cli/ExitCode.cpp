/*
 * Looks up an exit code's meaning in kExitCodes; a code without a row gives an empty text.
 */
#include "cli/ExitCode.h"

QString exitCodeMeaning(ExitCode code) {
    for (const ExitCodeInfo& each : kExitCodes) {
        if (each.code == code) {
            return QLatin1String(each.meaning);
        }
    }
    return QString();
}
