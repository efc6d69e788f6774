/* The cases of korvix_images_checker_call_with_message, shared by every host that runs them:
   the Linux and MinGW test programs and the Windows host whose only C runtime is ucrtbase. */
#ifndef KIC_MESSAGE_TABLE_H
#define KIC_MESSAGE_TABLE_H

/* Runs the cases on `device_dir`, a fresh copy of the example device build without a
   manifest, relative to the working directory; `separator` is the one the library puts
   between the scatter description's folder and an image name. Prints one line per case
   (name, result code, captured bytes) to stdout, left in its buffer for the helper to flush
   before the next call. Returns the number of failed cases. */
int kic_run_message_table(const char* device_dir, char separator);

/* Open handles of the process on Windows (Wine's GetProcessHandleCount answers 0, so each
   handle value is tried), open descriptors elsewhere. */
unsigned long kic_count_open_handles(void);

/* Prints a line of the table. */
void kic_print_case(const char* name, int result, const char* captured, unsigned long length,
                    int passed);

#endif
