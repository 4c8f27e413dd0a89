#pragma once

// Numbers of the language texts. Code names a text by its constant, never by a bare number.
enum class TextId : int {
    Caption = 90,              // caption of the program's message boxes
    PleaseWait = 290,          // wait dialog while a service call runs
    ServiceUnreachable = 305,  // the service cannot be reached
};
