// Program start-up and shutdown: the title, the four windows in their fixed order, the loop.
#pragma once

// Makes the toolkit and component classes known to the window layouts.
void RegisterInstallerClasses();
// Sets the title and creates the four windows in their fixed order.
void CreateInstallerWindows();
// Releases the windows (they live until the program ends; tests start afresh).
void DestroyInstallerWindows();
// Creates the windows, runs the event loop until a terminate request, then releases them.
int RunInstaller();
