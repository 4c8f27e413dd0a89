/*
 * Builds a one-page PDF in memory as a fixed list of six objects, followed by the cross-reference
 * table and trailer that let a reader find them. The page text is made first because its object
 * states the length in bytes. Text from the caller goes through literal, so it cannot end a PDF
 * string early.
 */
#include "testbed/tokenws/PdfDocument.h"

#include <QList>

namespace PdfDocument {

namespace {

// A PDF literal string: parentheses and backslashes escaped, anything outside printable ASCII
// replaced, since the standard font has no encoding for it.
QByteArray literal(const QString& text) {
    QByteArray out("(");
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'(' || u == u')' || u == u'\\') {
            out += '\\';
        }
        out += (u >= 0x20 && u < 0x7F) ? char(u) : '?';
    }
    return out + ')';
}

}  // namespace

QByteArray make(const QString& title, const QStringList& lines) {
    // The first baseline is at y = 770 and each T* moves down by the 20 set with TL, so the third
    // line is at 730.
    QByteArray content("BT /F1 14 Tf 72 770 Td 20 TL\n");
    for (const QString& line : lines) {
        content += literal(line) + " Tj T*\n";
    }
    content += "ET\n";

    // An object's number is its place in this list plus one, and references such as "5 0 R" are
    // written out by hand, so reordering means renumbering them.
    const QList<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] "
        "/Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content +
            "endstream",
        "<< /Title " + literal(title) + " /Producer (Norvane reference service) >>",
    };

    // The binary comment line tells readers the file is not plain text.
    QByteArray pdf("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        offsets.append(pdf.size());
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const qsizetype offset : offsets) {
        // Each entry must be exactly 20 bytes, counting the space before the newline.
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    }
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) +
           " /Root 1 0 R /Info 6 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

}  // namespace PdfDocument
