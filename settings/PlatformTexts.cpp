/*
 * Supplies Vietnamese words for texts that reach the screen through Qt's translation system.
 * install puts a translator in front of the application's others when the installation is
 * Vietnamese, and Qt then asks it for each text by context and English source. The translator
 * searches a constant table and leaves whatever it does not find to Qt. The table never changes,
 * so lookups need no lock.
 */
#include "settings/PlatformTexts.h"

#include "settings/LanguageTexts.h"

#include <QCoreApplication>
#include <QTranslator>

#include <cstring>

namespace PlatformTexts {

namespace {

// One row of the table. The pointers refer to string literals, so nothing has to be copied or
// freed.
struct Translation {
    // The class or other context name under which the text is requested; the same English word may
    // stand under several contexts with different translations.
    const char* context;
    // Compared byte for byte with the source text, so the "&" of a shortcut, the dots and the case
    // must match the requesting code exactly. When a source text is reworded there, its row here
    // stops matching and the English shows again.
    const char* english;
    // UTF-8. It carries its own "&" for the shortcut letter, and must keep placeholders such as
    // %1, since the caller fills them in.
    const char* vietnamese;
};

// Qt's words for the standard buttons: the generic ones, and those a GNOME desktop uses instead.
// OK and Cancel read as the language files' own buttons do (texts 150 and 151). Then the words of
// the program's own stand-ins for platform windows.
constexpr Translation kVietnamese[] = {
    {"QPlatformTheme", "OK", "Đồng ý"},
    {"QPlatformTheme", "Save", "Lưu"},
    {"QPlatformTheme", "Save All", "Lưu tất cả"},
    {"QPlatformTheme", "Open", "Mở"},
    {"QPlatformTheme", "&Yes", "&Có"},
    {"QPlatformTheme", "Yes to &All", "Có với &tất cả"},
    {"QPlatformTheme", "&No", "&Không"},
    {"QPlatformTheme", "N&o to All", "Khôn&g với tất cả"},
    {"QPlatformTheme", "Abort", "Dừng"},
    {"QPlatformTheme", "Retry", "Thử lại"},
    {"QPlatformTheme", "Ignore", "Bỏ qua"},
    {"QPlatformTheme", "Close", "Đóng"},
    {"QPlatformTheme", "Cancel", "Hủy bỏ"},
    {"QPlatformTheme", "Discard", "Loại bỏ"},
    {"QPlatformTheme", "Help", "Trợ giúp"},
    {"QPlatformTheme", "Apply", "Áp dụng"},
    {"QPlatformTheme", "Reset", "Đặt lại"},
    {"QPlatformTheme", "Restore Defaults", "Khôi phục mặc định"},
    {"QGnomeTheme", "&OK", "Đồng ý"},
    {"QGnomeTheme", "&Save", "&Lưu"},
    {"QGnomeTheme", "&Cancel", "&Hủy bỏ"},
    {"QGnomeTheme", "&Close", "Đó&ng"},
    {"QGnomeTheme", "Close without Saving", "Đóng không lưu"},
    // The About box's diagnostics report.
    {"CAboutDlg", "Save diagnostics report…", "Lưu báo cáo chẩn đoán…"},
    {"CAboutDlg", "Save diagnostics report", "Lưu báo cáo chẩn đoán"},
    {"CAboutDlg", "Text files (*.txt)", "Tệp văn bản (*.txt)"},
    {"CAboutDlg", "The diagnostics report could not be saved to %1.",
     "Không thể lưu báo cáo chẩn đoán vào %1."},
    // The certificate viewer, which stands in for the platform's own.
    {"CCertificateViewer", "Field", "Trường"},
    {"CCertificateViewer", "Value", "Giá trị"},
    {"CCertificateViewer", "Subject", "Chủ thể"},
    {"CCertificateViewer", "Issuer", "Tổ chức cấp"},
    {"CCertificateViewer", "Valid from", "Hiệu lực từ"},
    {"CCertificateViewer", "Valid to", "Hiệu lực đến"},
    {"CCertificateViewer", "Serial number", "Số hiệu"},
    {"CCertificateViewer", "SHA-1 fingerprint", "Dấu vân tay SHA-1"},
    {"CCertificateViewer", "SHA-256 fingerprint", "Dấu vân tay SHA-256"},
    {"CCertificateViewer", "Key usage", "Mục đích sử dụng khóa"},
    {"CCertificateViewer", "Extensions", "Các phần mở rộng"},
    {"CCertificateViewer", "Certification path", "Đường dẫn chứng thư"},
    {"CCertificateViewer", "Copy as PEM", "Sao chép dạng PEM"},
    {"CCertificateViewer", "Export as PEM...", "Xuất ra tệp PEM..."},
    {"CCertificateViewer", "Close", "Đóng"},
    {"CCertificateViewer", "The certificate could not be written to %1.",
     "Không ghi được chứng thư vào %1."},
    // The reminder of certificates that end soon.
    {"ExpiryReminders", "These certificates on the token end soon:",
     "Các chứng thư số sau trên thiết bị sắp hết hiệu lực:"},
    {"ExpiryReminders", "%1, valid to %2", "%1, hiệu lực đến %2"},
    // The token page's history of what the authority did to the token.
    {"CTokenInfo", "What the authority did", "Các thao tác của tổ chức cấp"},
    {"CTokenInfo", "Time", "Thời gian"},
    {"CTokenInfo", "Command", "Lệnh"},
    {"CTokenInfo", "Result", "Kết quả"},
    {"AuthorityHistory", "Initialise the token", "Khởi tạo thiết bị"},
    {"AuthorityHistory", "Lock the PIN", "Khóa mã PIN"},
    {"AuthorityHistory", "Unlock with a new PIN", "Mở khóa với mã PIN mới"},
    {"AuthorityHistory", "Change the SO PIN", "Đổi mã SO PIN"},
    {"AuthorityHistory", "Remove a revoked certificate", "Xóa chứng thư đã thu hồi"},
    {"AuthorityHistory", "Install a certificate", "Cài đặt chứng thư"},
    {"AuthorityHistory", "Done", "Đã thực hiện"},
    {"AuthorityHistory", "Failed: the PINs sent did not open",
     "Không thành công: không mở được mã PIN gửi đến"},
    {"AuthorityHistory", "Failed: the token was not there", "Không thành công: không có thiết bị"},
    {"AuthorityHistory", "Failed: the SO PIN was refused",
     "Không thành công: mã SO PIN bị từ chối"},
    {"AuthorityHistory", "Failed: the token refused it", "Không thành công: thiết bị từ chối"},
    {"AuthorityHistory", "Done, not yet reported", "Đã thực hiện, chưa báo về tổ chức cấp"},
    {"AuthorityHistory", "Not done: declined", "Chưa thực hiện: đã từ chối"},
};

// Works from the table alone: no translation file is loaded, so both overrides are needed for Qt
// to get its answers from here.
class VietnameseTranslator : public QTranslator {
public:
    // Plural forms and disambiguation are ignored, so a text that needs either cannot be told
    // apart by this table.
    QString translate(const char* context, const char* sourceText, const char* disambiguation,
                      int n) const override {
        Q_UNUSED(disambiguation);
        Q_UNUSED(n);
        // strcmp must not be given a null pointer.
        if (!context || !sourceText) {
            return {};
        }
        // Both strings have to match: "Close" is listed for QPlatformTheme and for
        // CCertificateViewer, while QGnomeTheme has "&Close" with a shortcut of its own. The first
        // matching row wins, so a duplicate further down would have no effect.
        for (const Translation& t : kVietnamese) {
            if (std::strcmp(t.context, context) == 0 && std::strcmp(t.english, sourceText) == 0) {
                return QString::fromUtf8(t.vietnamese);
            }
        }
        // A null string tells Qt to try the next translator and finally to use the source text. An
        // empty string that is not null would be shown as a blank.
        return {};
    }
    // The base class answers true while no file is loaded, and installTranslator would then report
    // failure and send no LanguageChange event.
    bool isEmpty() const override { return false; }
};

}  // namespace

void install() {
    // The language is read once, here; a later change of the setting has no effect on a translator
    // already installed.
    if (!LanguageTexts::isVietnamese()) {
        return;
    }
    // Lives as long as the process; it takes itself off the application's list when it goes.
    static VietnameseTranslator translator;
    // Qt keeps only the pointer and takes no ownership, hence the static object. The translator
    // installed last is asked first.
    QCoreApplication::installTranslator(&translator);
}

}  // namespace PlatformTexts
