"""label and verify through the package: results and messages, progress, cancellation, and
exceptions of the caller's callables."""

import os
import signal
import threading
import traceback

import pytest

import korvix_images_checker as kic
from conftest import EXAMPLE_EVENTS, Recorder, append_to, manifest_of


def unchanged(scatter):
    pass


def labelled_then(change):
    def prepare(scatter):
        assert kic.label(scatter).result == kic.Result.OK
        change(scatter)
    return prepare


RESULTS = [
    # (name, operation, prepare, result, message with {dir} for the build's folder)
    ("label of the example build", kic.label, unchanged, kic.Result.OK, ""),
    ("verify of an unchanged build", kic.verify, labelled_then(unchanged), kic.Result.OK, ""),
    ("verify of a changed image", kic.verify,
     labelled_then(lambda s: append_to(s.parent / "boot.img")),
     kic.Result.FAILED, 'Image checksum mismatch: "{dir}/boot.img"'),
    ("verify of a missing image", kic.verify,
     labelled_then(lambda s: (s.parent / "system.img").unlink()),
     kic.Result.FAILED, "File not found:{dir}/system.img"),
    ("label of a missing image", kic.label, lambda s: (s.parent / "preloader.bin").unlink(),
     kic.Result.FAILED, "File not found:{dir}/preloader.bin"),
    ("label of a scatter description that is not XML", kic.label,
     lambda s: s.write_text("not xml"), kic.Result.FAILED, "<unspecified file>(1): expected <"),
    ("label of a missing scatter description", kic.label, lambda s: s.unlink(),
     kic.Result.NOT_FOUND, ""),
    ("verify of a missing scatter description", kic.verify, lambda s: s.unlink(),
     kic.Result.NOT_FOUND, ""),
    ("verify without a manifest", kic.verify, unchanged, kic.Result.NOT_FOUND,
     "File not found: scatter_checksum.xm"),
]


@pytest.mark.parametrize("operation, prepare, result, message",
                         [row[1:] for row in RESULTS], ids=[row[0] for row in RESULTS])
def test_result_and_message(fresh_build, operation, prepare, result, message):
    scatter = fresh_build()
    prepare(scatter)
    outcome = operation(scatter)
    assert outcome == (result, message.format(dir=scatter.parent))
    assert type(outcome.result) is kic.Result


def test_label_of_a_folder_gives_the_file_system_library_text(fresh_build):
    folder = fresh_build().parent
    assert kic.label(folder) == (
        kic.Result.FAILED, f'boost::filesystem::file_size: Operation not permitted: "{folder}"')


@pytest.mark.parametrize("operation", [kic.label, kic.verify], ids=["label", "verify"])
def test_progress_in_order_on_the_calling_thread(fresh_build, operation):
    scatter = fresh_build(labelled=operation is kic.verify)
    recorder = Recorder()
    outcome = []
    worker = threading.Thread(target=lambda: outcome.append(operation(scatter, recorder)))
    worker.start()
    worker.join()
    assert outcome == [(kic.Result.OK, "")]
    assert recorder.events == EXAMPLE_EVENTS
    assert set(recorder.threads) == {worker.ident}


def cancel_before_the_call():
    event = threading.Event()
    event.set()
    return event, None


def cancel_from_progress_at_boot_img():
    event = threading.Event()
    return event, lambda name, percent, done: name == "boot.img" and event.set()


def callable_true_from_the_start():
    return (lambda: True), None


def callable_true_from_boot_img():
    seen = []
    return (lambda: "boot.img" in seen), lambda name, percent, done: seen.append(name)


CANCELLATIONS = [
    # (name, make (cancel, on_report), reports before the stop)
    ("an event set before the call", cancel_before_the_call, 1),
    ("a callable true from the start", callable_true_from_the_start, 1),
    ("an event set by the progress callable", cancel_from_progress_at_boot_img, 3),
    ("a callable that turns true", callable_true_from_boot_img, 3),
]


@pytest.mark.parametrize("operation", [kic.label, kic.verify], ids=["label", "verify"])
@pytest.mark.parametrize("make, reported", [row[1:] for row in CANCELLATIONS],
                         ids=[row[0] for row in CANCELLATIONS])
def test_cancel_stops_before_the_next_chunk(fresh_build, operation, make, reported):
    scatter = fresh_build(labelled=operation is kic.verify)
    cancel, on_report = make()
    recorder = Recorder(on_report)
    assert operation(scatter, progress=recorder, cancel=cancel) == (kic.Result.CANCELLED, "")
    assert recorder.events == EXAMPLE_EVENTS[:reported]
    if operation is kic.label:
        assert "</scatter>" not in manifest_of(scatter).read_text()


def test_a_true_value_of_any_type_cancels(fresh_build):
    scatter = fresh_build()
    assert kic.label(scatter, cancel=lambda: [0]).result == kic.Result.CANCELLED
    assert kic.label(scatter, cancel=lambda: 0).result == kic.Result.OK


class CallableFailure(Exception):
    pass


def raise_at(event, exception):
    def on_report(name, percent, done):
        if (name, percent, done) == event:
            raise exception
    return on_report


THROWING = [
    # (operation, the report that raises, does the operation stop)
    (kic.label, EXAMPLE_EVENTS[0], True),
    (kic.verify, EXAMPLE_EVENTS[0], True),
    (kic.label, EXAMPLE_EVENTS[-1], False),
    (kic.verify, EXAMPLE_EVENTS[-1], False),
]


@pytest.mark.parametrize("operation, at, stops", THROWING,
                         ids=[f"{o.__name__} at {e[0]} {e[1]}%" for o, e, _ in THROWING])
def test_exception_of_progress_is_raised_after_the_call(fresh_build, operation, at, stops):
    scatter = fresh_build(labelled=operation is kic.verify)
    thrown = CallableFailure("the progress callable failed")
    recorder = Recorder(raise_at(at, thrown))
    with pytest.raises(CallableFailure) as caught:
        operation(scatter, progress=recorder)
    assert caught.value is thrown
    assert "on_report" in {frame.name for frame in traceback.extract_tb(caught.tb)}
    assert recorder.events == EXAMPLE_EVENTS[:EXAMPLE_EVENTS.index(at) + 1]
    if operation is kic.label:
        assert ("</scatter>" in manifest_of(scatter).read_text()) == (not stops)
    # Standard output is back and the next calls get their own messages.
    assert kic.label(scatter) == (kic.Result.OK, "")
    (scatter.parent / "system.img").unlink()
    assert kic.verify(scatter) == (kic.Result.FAILED, f"File not found:{scatter.parent}/system.img")


def test_exception_of_cancel_is_raised_after_the_call(fresh_build):
    scatter = fresh_build()
    recorder = Recorder()

    def cancel():
        raise LookupError("the cancel callable failed")

    with pytest.raises(LookupError, match="the cancel callable failed"):
        kic.label(scatter, progress=recorder, cancel=cancel)
    # Asked before the first chunk: nothing is read after the first report.
    assert recorder.events == EXAMPLE_EVENTS[:1]


def test_a_call_from_a_callback_is_refused_with_an_exception(fresh_build):
    scatter = fresh_build()
    with pytest.raises(RuntimeError, match="cannot be called from their own"):
        kic.label(scatter, progress=lambda *report: kic.verify(scatter))
    assert kic.label(scatter) == (kic.Result.OK, "")  # and the lock is free again


def test_arguments_of_the_wrong_type_are_refused_before_the_call(fresh_build):
    scatter = fresh_build()
    with pytest.raises(TypeError):
        kic.label(None)
    with pytest.raises(TypeError, match="progress must be a callable"):
        kic.label(scatter, progress="stderr")
    with pytest.raises(TypeError, match="cancel must be a callable or a threading.Event"):
        kic.label(scatter, cancel=True)
    assert not manifest_of(scatter).exists()


GIB = 1 << 30


@pytest.fixture
def large_image_build(fresh_build):
    """The example build with system.img a sparse file of 2 GiB (32 chunks), labelled."""
    scatter = fresh_build()
    os.truncate(scatter.parent / "system.img", 2 * GIB)
    assert kic.label(scatter).result == kic.Result.OK
    return scatter


def test_event_set_by_another_thread_cancels_a_large_image(large_image_build):
    scatter = large_image_build
    cancel = threading.Event()
    started = threading.Event()
    reports = []

    def progress(name, percent, done):
        if name == "system.img":
            reports.append(done)
            started.set()
            if percent >= 50:  # the other thread is late: wait for it, not for the end
                cancel.wait(60)

    def set_once_started():
        started.wait(60)
        cancel.set()

    thread = threading.Thread(target=set_once_started)
    thread.start()
    outcome = kic.verify(scatter, progress=progress, cancel=cancel)
    thread.join()
    assert outcome == (kic.Result.CANCELLED, "")
    assert 0 < len(reports) and reports[-1] < 2 * GIB


def test_keyboard_interrupt_during_a_large_image_stops_it_and_is_raised(large_image_build):
    scatter = large_image_build
    started = threading.Event()
    sent = threading.Event()
    reports = []

    def progress(name, percent, done):
        if name == "system.img":
            reports.append(done)
            started.set()
            if percent >= 50:
                sent.wait(60)

    def interrupt_once_started():
        started.wait(60)
        os.kill(os.getpid(), signal.SIGINT)
        sent.set()

    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    thread = threading.Thread(target=interrupt_once_started)
    thread.start()
    # Blocked in this thread (and the threads it starts) only: the signal goes to the
    # sending thread, whose return from kill runs the C handler, so the interrupt is
    # pending before `sent` is set. Python raises it in this thread all the same.
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT})
    try:
        with pytest.raises(KeyboardInterrupt):
            kic.verify(scatter, progress=progress)
    finally:
        thread.join()
        signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGINT})
        signal.signal(signal.SIGINT, previous)
    assert 0 < len(reports) and reports[-1] < 2 * GIB
    assert kic.verify(scatter).result == kic.Result.OK
