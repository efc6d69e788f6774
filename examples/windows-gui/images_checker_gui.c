/* A Win32 host: labels or verifies a device build on a worker thread, with progress,
   a Cancel button and the library's message shown in the window.

   The pattern to copy:
   - the window's thread never calls the library; a worker thread does, and the window
     stays responsive;
   - the worker never touches a window: it posts messages (PostMessageW) that the window's
     thread handles, at most one progress message per PROGRESS_INTERVAL_MS;
   - Cancel sets a flag that the library's is_cancelled callback reads on the worker; the
     call then stops before its next chunk and returns KORVIX_IMAGES_CHECKER_CANCELLED;
   - the window reads the result and the message only after the worker has ended. */
#include <windows.h> /* first: the other Windows headers build on it */

#include <commctrl.h>
#include <process.h>
#include <shellapi.h>

#include <korvix_images_checker.h>
#include <korvix_images_checker_message.h>

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#define WM_APP_PROGRESS (WM_APP + 1) /* lParam: a struct progress_note that the window frees */
#define WM_APP_DONE (WM_APP + 2)     /* the worker has stored the result and is ending */

/* Fast enough to look live, slow enough that thousands of small images, each reported
   several times, do not flood the window's queue. */
#define PROGRESS_INTERVAL_MS 100

enum control_id { ID_PATH = 100, ID_LABEL, ID_VERIFY, ID_CANCEL };

typedef int(KORVIX_IMAGES_CHECKER_CALL* operation_fn)(const char* path,
                                                      const images_checker_callbacks* callbacks);

struct progress_note {
    int percent;
    unsigned long long bytes;
    char name[256]; /* the image name (UTF-8), cut if longer */
};

/* One run of label or verify. The window's thread fills in the first members and starts
   the worker; the worker owns the rest until it posts WM_APP_DONE. */
struct job {
    HWND window;
    operation_fn operation;
    const wchar_t* operation_name;
    char* path;                     /* UTF-8, as the library expects */
    volatile LONG cancel_requested; /* written by the window's thread, read by the worker */
    ULONGLONG last_post_ms;         /* worker only: when progress was last posted */
    BOOL posted_any;                /* worker only */
    struct progress_note last;      /* worker only: the latest progress call */
    int result;
    char message[4096]; /* what the library wrote to standard output */
};

struct app {
    HWND window, path_edit, label_button, verify_button, cancel_button;
    HWND image_text, progress_bar, result_text, message_edit;
    HFONT font;
    HANDLE worker; /* with job: the running operation, or NULL */
    struct job* job;
    BOOL close_when_done; /* --close-when-done, or the user closed the window while running */
    wchar_t title[128];   /* the title to show once the window is idle; empty when shown */
    int exit_code;        /* 0 when the last operation returned 0, else 1 */
};

/* ---- Text conversion: the window speaks UTF-16, the library UTF-8 (paths and names) and
   the ANSI code page (its messages give paths in it). ---- */

/* WC_ERR_INVALID_CHARS refuses a lone surrogate instead of writing U+FFFD in its place,
   which could name another file. Returns NULL, with *invalid set for text that is not valid
   Unicode. */
static char* utf8_from_utf16(const wchar_t* text, BOOL* invalid)
{
    const DWORD flags = WC_ERR_INVALID_CHARS;
    const int size = WideCharToMultiByte(CP_UTF8, flags, text, -1, NULL, 0, NULL, NULL);
    *invalid = size == 0 && GetLastError() == ERROR_NO_UNICODE_TRANSLATION;
    char* utf8 = size > 0 ? malloc((size_t)size) : NULL;
    if (utf8 != NULL
        && WideCharToMultiByte(CP_UTF8, flags, text, -1, utf8, size, NULL, NULL) == 0) {
        free(utf8);
        utf8 = NULL;
    }
    return utf8;
}

static void set_text(HWND control, UINT code_page, const char* text)
{
    wchar_t wide[4096];
    if (MultiByteToWideChar(code_page, 0, text, -1, wide, 4096) == 0) {
        wide[0] = L'\0'; /* longer than the buffer or not valid in that code page */
    }
    SetWindowTextW(control, wide);
}

/* ---- The worker thread: everything here runs off the window's thread. ---- */

static bool KORVIX_IMAGES_CHECKER_CALL is_cancelled(void* user_data)
{
    struct job* job = user_data;
    return InterlockedCompareExchange(&job->cancel_requested, 0, 0) != 0;
}

static void KORVIX_IMAGES_CHECKER_CALL on_progress(void* user_data, int32_t percent,
                                                   uint64_t bytes_processed, const char* name)
{
    struct job* job = user_data;
    job->last.percent = percent;
    job->last.bytes = bytes_processed;
    strncpy(job->last.name, name, sizeof job->last.name - 1);
    job->last.name[sizeof job->last.name - 1] = '\0';

    /* The first call is posted at once, later ones once per interval; the final state
       reaches the window with WM_APP_DONE. The note is a copy: name lives only during
       this call. */
    const ULONGLONG now_ms = GetTickCount64();
    if (job->posted_any && now_ms - job->last_post_ms < PROGRESS_INTERVAL_MS) {
        return;
    }
    struct progress_note* note = malloc(sizeof *note);
    if (note == NULL) {
        return;
    }
    *note = job->last;
    if (!PostMessageW(job->window, WM_APP_PROGRESS, 0, (LPARAM)note)) {
        free(note);
    }
    job->posted_any = TRUE;
    job->last_post_ms = now_ms;
}

static unsigned __stdcall run_job(void* argument)
{
    struct job* job = argument;
    const images_checker_callbacks callbacks = {job, is_cancelled, on_progress};
    /* The helper catches the library's message, which it writes to standard output: a GUI
       process has no console to show it on. */
    job->result = korvix_images_checker_call_with_message(job->operation, job->path, &callbacks,
                                                          job->message, sizeof job->message);
    PostMessageW(job->window, WM_APP_DONE, 0, 0);
    return 0;
}

/* ---- The window's thread. ---- */

static void show_progress(struct app* app, const struct progress_note* note)
{
    wchar_t name[256];
    wchar_t text[320];
    if (MultiByteToWideChar(CP_UTF8, 0, note->name, -1, name, 256) == 0) {
        name[0] = L'\0';
    }
    swprintf(text, 320, L"%ls: %d %% (%llu bytes)", name, note->percent, note->bytes);
    SetWindowTextW(app->image_text, text);
    SendMessageW(app->progress_bar, PBM_SETPOS, (WPARAM)note->percent, 0);
}

static void set_running(struct app* app, BOOL running)
{
    EnableWindow(app->path_edit, !running);
    EnableWindow(app->label_button, !running);
    EnableWindow(app->verify_button, !running);
    EnableWindow(app->cancel_button, running);
    /* Keyboard focus must not stay on a control that was just disabled. */
    SetFocus(running ? app->cancel_button : app->verify_button);
}

static void fail_to_start(struct app* app, const wchar_t* reason)
{
    SetWindowTextW(app->result_text, reason);
    app->exit_code = 1;
    if (app->close_when_done) {
        DestroyWindow(app->window);
    }
}

static void start_job(struct app* app, operation_fn operation, const wchar_t* operation_name)
{
    if (app->job != NULL) {
        return; /* one run at a time: the message helper's redirect is process-wide */
    }
    const int length = GetWindowTextLengthW(app->path_edit);
    wchar_t* path = calloc((size_t)length + 1, sizeof *path);
    struct job* job = calloc(1, sizeof *job);
    BOOL invalid_path = FALSE;
    if (path != NULL && job != NULL) {
        GetWindowTextW(app->path_edit, path, length + 1);
        job->path = utf8_from_utf16(path, &invalid_path);
    }
    free(path);
    if (job == NULL || job->path == NULL) {
        free(job);
        fail_to_start(app, invalid_path ? L"The path is not valid Unicode (a lone surrogate): "
                                          L"no file can have it"
                                        : L"Out of memory");
        return;
    }
    job->window = app->window;
    job->operation = operation;
    job->operation_name = operation_name;

    app->worker = (HANDLE)_beginthreadex(NULL, 0, run_job, job, 0, NULL);
    if (app->worker == NULL) {
        free(job->path);
        free(job);
        fail_to_start(app, L"Cannot start a thread");
        return;
    }
    app->job = job;
    set_running(app, TRUE);
    SetWindowTextW(app->image_text, L"");
    SendMessageW(app->progress_bar, PBM_SETPOS, 0, 0);
    wchar_t text[64];
    swprintf(text, 64, L"%ls running", operation_name);
    SetWindowTextW(app->result_text, text);
    swprintf(app->title, 128, L"Images checker - %ls", text);
    SetWindowTextW(app->message_edit, L"");
}

static const wchar_t* outcome_text(int result)
{
    switch (result) {
    case KORVIX_IMAGES_CHECKER_OK: return L"succeeded";
    case KORVIX_IMAGES_CHECKER_FAILED: return L"failed";
    case KORVIX_IMAGES_CHECKER_NOT_FOUND: return L"found no scatter description or manifest";
    case KORVIX_IMAGES_CHECKER_CANCELLED: return L"was cancelled";
    default: return L"returned an unknown code";
    }
}

static void finish_job(struct app* app)
{
    /* Once the worker has returned, everything it wrote into the job is visible here. */
    WaitForSingleObject(app->worker, INFINITE);
    CloseHandle(app->worker);
    struct job* job = app->job;
    app->worker = NULL;
    app->job = NULL;

    if (job->posted_any) {
        show_progress(app, &job->last);
    }
    wchar_t text[128];
    swprintf(text, 128, L"%ls %ls (result %d)", job->operation_name, outcome_text(job->result),
             job->result);
    SetWindowTextW(app->result_text, text);
    set_text(app->message_edit, CP_ACP, job->message);
    swprintf(app->title, 128, L"Images checker - %ls %ls", job->operation_name,
             outcome_text(job->result));
    app->exit_code = job->result == KORVIX_IMAGES_CHECKER_OK ? 0 : 1;
    set_running(app, FALSE);
    free(job->path);
    free(job);
    if (app->close_when_done) {
        DestroyWindow(app->window);
    }
}

static HWND add_control(struct app* app, const wchar_t* class_name, const wchar_t* text,
                        DWORD style, int id, int x, int y, int width, int height)
{
    HWND control =
        CreateWindowExW(0, class_name, text, WS_CHILD | WS_VISIBLE | style, x, y, width, height,
                        app->window, (HMENU)(INT_PTR)id, GetModuleHandleW(NULL), NULL);
    SendMessageW(control, WM_SETFONT, (WPARAM)app->font, FALSE);
    return control;
}

/* Pixel layout for 96 dots per inch, 560 x 226 client pixels. */
static void create_controls(struct app* app)
{
    NONCLIENTMETRICSW metrics = {0};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    app->font = CreateFontIndirectW(&metrics.lfMessageFont);

    add_control(app, L"STATIC", L"Scatter description:", 0, -1, 12, 12, 536, 16);
    app->path_edit = add_control(app, L"EDIT", L"", WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL,
                                 ID_PATH, 12, 32, 536, 23);
    app->label_button = add_control(app, L"BUTTON", L"&Label", WS_TABSTOP | BS_PUSHBUTTON, ID_LABEL,
                                    12, 66, 88, 26);
    app->verify_button = add_control(app, L"BUTTON", L"&Verify", WS_TABSTOP | BS_DEFPUSHBUTTON,
                                     ID_VERIFY, 108, 66, 88, 26);
    app->cancel_button = add_control(app, L"BUTTON", L"Cancel", WS_TABSTOP | BS_PUSHBUTTON,
                                     ID_CANCEL, 460, 66, 88, 26);
    app->image_text = add_control(app, L"STATIC", L"", SS_ENDELLIPSIS, -1, 12, 104, 536, 16);
    app->progress_bar = add_control(app, PROGRESS_CLASSW, L"", PBS_SMOOTH, -1, 12, 124, 536, 18);
    app->result_text = add_control(app, L"STATIC", L"", 0, -1, 12, 154, 536, 16);
    app->message_edit =
        add_control(app, L"EDIT", L"", WS_BORDER | WS_VSCROLL | ES_MULTILINE | ES_READONLY, -1, 12,
                    174, 536, 40);
    EnableWindow(app->cancel_button, FALSE);
}

static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    struct app* app = (struct app*)GetWindowLongPtrW(window, GWLP_USERDATA);
    switch (message) {
    case WM_CREATE:
        app = ((CREATESTRUCTW*)lparam)->lpCreateParams;
        app->window = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, (LONG_PTR)app);
        create_controls(app);
        return 0;
    case WM_COMMAND:
        switch (LOWORD(wparam)) {
        case ID_LABEL: start_job(app, korvix_images_checker_label, L"Label"); return 0;
        case ID_VERIFY: start_job(app, korvix_images_checker_verify, L"Verify"); return 0;
        case ID_CANCEL:
            if (app->job != NULL) {
                InterlockedExchange(&app->job->cancel_requested, 1);
            }
            return 0;
        }
        break;
    case WM_APP_PROGRESS:
        /* Every note comes before WM_APP_DONE: messages posted by one thread keep their order. */
        show_progress(app, (struct progress_note*)lparam);
        free((void*)lparam);
        return 0;
    case WM_APP_DONE: finish_job(app); return 0;
    case WM_CLOSE:
        /* The job and its window must outlive the worker: ask it to stop, close at its end. */
        if (app->job != NULL) {
            InterlockedExchange(&app->job->cancel_requested, 1);
            app->close_when_done = TRUE;
            return 0;
        }
        break;
    case WM_DESTROY: PostQuitMessage(app->exit_code); return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

/* The message loop. The finished run's title is set only when the queue is empty, that is
   when every control shows the result: a script that waits for the title (the GUI test)
   then sees the finished window. */
static int run_message_loop(struct app* app)
{
    for (;;) {
        MSG message;
        while (PeekMessageW(&message, NULL, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                return (int)message.wParam;
            }
            if (!IsDialogMessageW(app->window, &message)) { /* Tab, Alt+L and Alt+V */
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
        }
        if (app->title[0] != L'\0') {
            SetWindowTextW(app->window, app->title);
            app->title[0] = L'\0';
        }
        WaitMessage();
    }
}

struct options {
    operation_fn operation; /* NULL: wait for the user */
    const wchar_t* operation_name;
    const wchar_t* path;
    BOOL close_when_done;
};

/* images-checker-gui.exe [--label PATH | --verify PATH] [--close-when-done] */
static BOOL parse_options(int argc, wchar_t** argv, struct options* options)
{
    for (int i = 1; i < argc; ++i) {
        if (wcscmp(argv[i], L"--close-when-done") == 0) {
            options->close_when_done = TRUE;
        } else if (wcscmp(argv[i], L"--label") == 0 && i + 1 < argc && !options->operation) {
            options->operation = korvix_images_checker_label;
            options->operation_name = L"Label";
            options->path = argv[++i];
        } else if (wcscmp(argv[i], L"--verify") == 0 && i + 1 < argc && !options->operation) {
            options->operation = korvix_images_checker_verify;
            options->operation_name = L"Verify";
            options->path = argv[++i];
        } else {
            return FALSE;
        }
    }
    return !options->close_when_done || options->operation != NULL;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR command_line, int show)
{
    (void)previous;
    (void)command_line; /* in the ANSI code page; the UTF-16 form keeps every character */
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    struct options options = {0};
    if (argv == NULL || !parse_options(argc, argv, &options)) {
        MessageBoxW(NULL,
                    L"images-checker-gui.exe [--label PATH | --verify PATH] [--close-when-done]",
                    L"Images checker", MB_ICONERROR);
        return 64;
    }

    const INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    WNDCLASSEXW window_class = {0};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = window_procedure;
    window_class.hInstance = instance;
    window_class.hCursor = LoadCursorW(NULL, (const wchar_t*)IDC_ARROW);
    window_class.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
    window_class.lpszClassName = L"KorvixImagesCheckerGui";
    RegisterClassExW(&window_class);

    struct app app = {0};
    app.close_when_done = options.close_when_done;
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    RECT frame = {0, 0, 560, 226};
    AdjustWindowRect(&frame, style, FALSE);
    CreateWindowExW(0, window_class.lpszClassName, L"Images checker", style, CW_USEDEFAULT,
                    CW_USEDEFAULT, frame.right - frame.left, frame.bottom - frame.top, NULL, NULL,
                    instance, &app);
    if (app.window == NULL) {
        return 1;
    }
    if (options.path != NULL) {
        SetWindowTextW(app.path_edit, options.path);
    }
    ShowWindow(app.window, show);
    if (options.operation != NULL) {
        start_job(&app, options.operation, options.operation_name);
    }
    LocalFree(argv);
    const int exit_code = run_message_loop(&app);
    DeleteObject(app.font); /* the controls that used it are gone */
    return exit_code;
}
