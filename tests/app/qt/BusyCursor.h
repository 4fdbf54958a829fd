// Whether the Qt window shows the busy cursor: what the fake dialogs record
// with each box the Qt window's commands show.
#pragma once

#include <QApplication>

inline bool BusyCursorShown()
{
    return QApplication::overrideCursor() != nullptr;
}
