// The window tests' share: the test headers and the Qt widgets they use
// most (not Qt Test, whose headers read a definition that differs from one
// test folder to the next).
#pragma once

#include "test_headers.h"

#include <QApplication>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>
