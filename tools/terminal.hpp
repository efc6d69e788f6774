// The terminal on standard error, where the live progress bar is drawn.
#pragma once

namespace kic::cli {

// True when standard error is a terminal that can show the live bar: a line redrawn in
// place after a carriage return and cleared to its end with ESC [ K. On Windows this
// switches on the console's processing of that escape sequence where it is off.
bool enable_bar_on_standard_error();

// Width in columns of the terminal on standard error; 80 when it cannot be read.
int standard_error_columns();

}  // namespace kic::cli
