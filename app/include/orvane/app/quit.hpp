#pragma once

// Quitting the program as Linux programs quit: Ctrl+Q, which stands for the application
// menu's Quit of the platform the program was first made for, and the termination signals
// (termination.hpp) end it exactly as closing its main window does.
//
// UI thread only.

namespace orvane::ui {
class KeySystem;
}

namespace orvane::app {

class MainWindow;

// Closes every other visible top-level window first (settings, key map, feedback), then the
// main window, whose closed observers save the tabs and the layout and shut analytics down as
// for a click on its close control; then the event loop ends. A null window closes the others
// and ends the loop.
void quit_application(MainWindow* main_window);

// Ctrl+Q quits, in every window of the program, as a key of the application itself: no row of
// the default key table uses it, so the key-map editor does not list it. An element that keeps
// plain Ctrl-letters (the terminal, for its shell) gets it instead, and a user's key map that
// binds or masks it wins where it does.
void bind_quit_key(ui::KeySystem& keys, MainWindow* main_window);

}  // namespace orvane::app
