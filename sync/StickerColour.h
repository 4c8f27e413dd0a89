#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// A colour of the service's ticker fields: "#" optional, then 3 hexadecimal digits (each stands
// for a byte of two equal digits) or 6 (a byte per pair), red, green and blue. The value is in
// the platform order 0x00BBGGRR. Nothing for any other text, so the caller keeps its colour.
std::optional<quint32> parseStickerColour(const QString& text);
