#pragma once

#include <QByteArray>
#include <QStringList>

// A small but complete PDF: one A4 page with a few lines of text in Helvetica, and a title that
// PDF readers show. Lines and title are written as ASCII; other characters become "?".
namespace PdfDocument {

QByteArray make(const QString& title, const QStringList& lines);

}  // namespace PdfDocument
