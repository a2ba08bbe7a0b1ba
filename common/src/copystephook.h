// A test's look into the recursive copy: called with each subfolder's name
// just before the copy checks it and steps into it, so a test can change the
// tree at that moment (a mount made during the copy). Unset outside tests.
#pragma once

#include <QString>

using CopyStepHook = void (*)(const QString& subfolder);

void setCopyStepHook(CopyStepHook hook);
