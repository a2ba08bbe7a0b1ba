// A test's look into the one way down into a subfolder
// (folderidentity::openSubfolder): called with the parent's descriptor and
// the entry's name after the entry was looked at and just before it is
// opened, so a test can change the tree at that moment (a mount made, a
// folder swapped in). Unset outside tests.
#pragma once

using SubfolderOpenHook = void (*)(int parentFd, const char* name);

void setSubfolderOpenHook(SubfolderOpenHook hook);
