// Control of the fault shim: file calls of this process that fail on purpose.
#pragma once

#include <cstdint>

// The shim replaces open, fopen, read, pread and close for the whole process (the test
// program links it ahead of the C library) and passes every call through unchanged unless
// it concerns a file chosen here. Files are matched by device and inode, so every spelling
// of a path counts; the file must exist when it is chosen. On Windows a failing open comes
// from a handle of the test's own that shares nothing (fault_shim_win32.cpp), and there
// are no read faults.
extern "C" {

// Every later open of the file fails with `error_number`.
void kic_fault_fail_open(const char* path, int error_number);

// Descriptors opened on the file later deliver `good_bytes` bytes in all, then every read
// fails with `error_number`.
void kic_fault_fail_reads_after(const char* path, std::uint64_t good_bytes, int error_number);

// Forgets every chosen file and the count of injected failures.
void kic_fault_clear();

// Failures injected since the last clear, so that a test shows its fault was reached.
int kic_fault_count();
}
