#pragma once

#include "prefs/shutdownflow.h"

class QWidget;
class UploadQueue;
struct ShellHooks;

// Lets the queue start the automatic shutdown (its shut-down handler).
// hooks must outlive the queue (the main window's hooks do).
void installAutoShutDown(UploadQueue *queue, QWidget *parent, const ShellHooks &hooks,
                         AutoShutDown steps = defaultAutoShutDown());
