#pragma once

#include <QString>

class QWidget;

// What assistive technology reads of the program's windows. Most controls are named by Qt itself
// (a button by its text, an edit by the label whose buddy it is); the rest are named here, in one
// place, so that no form has to remember it.
namespace Accessibility {

// Watches the application from now on: a control that shows without a name of its own gets one
// from the label beside or above it, its placeholder or its tool tip, and every control without
// a description gets its tool tip or the title of its window. Once per application; later calls
// do nothing.
void install();

// The name assistive technology reads for the widget; empty when nothing names it.
QString nameOf(QWidget* widget);

}  // namespace Accessibility
