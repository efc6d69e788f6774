"""Paths and names beyond ASCII, the path types the package takes, and the paths it refuses
before any call."""

import os

import pytest

import korvix_images_checker as kic
from conftest import Recorder, manifest_of


def rename_image(scatter, old, new: bytes):
    """Gives image `old` the file name `new` (bytes) in the folder and the scatter
    description."""
    folder = os.fsencode(scatter.parent)
    os.rename(os.path.join(folder, old.encode()), os.path.join(folder, new))
    scatter.write_bytes(scatter.read_bytes().replace(old.encode(), new))


def test_names_and_paths_beyond_ascii(fresh_build):
    scatter = fresh_build(name="Größe")
    rename_image(scatter, "system.img", "bär.img".encode())
    recorder = Recorder()
    assert kic.label(scatter, progress=recorder) == (kic.Result.OK, "")
    assert recorder.events[-1] == ("bär.img", 100, 8893)
    (scatter.parent / "bär.img").unlink()
    assert kic.verify(scatter) == (kic.Result.FAILED, f"File not found:{scatter.parent}/bär.img")


def test_bytes_that_are_not_utf8_survive_in_names_and_messages(fresh_build):
    """A Latin-1 name: progress and the message give its bytes back through os.fsencode."""
    scatter = fresh_build()
    rename_image(scatter, "system.img", b"b\xe4r.img")
    recorder = Recorder()
    assert kic.label(scatter, progress=recorder).result == kic.Result.OK
    name = recorder.events[-1][0]
    assert name == "b\udce4r.img" and os.fsencode(name) == b"b\xe4r.img"
    os.unlink(os.path.join(os.fsencode(scatter.parent), b"b\xe4r.img"))
    outcome = kic.verify(scatter)
    assert os.fsencode(outcome.message) == b"File not found:" + os.fsencode(scatter.parent) + b"/b\xe4r.img"


def test_a_folder_that_is_not_utf8_is_named_by_bytes(fresh_build):
    scatter = fresh_build()
    folder = os.path.join(os.fsencode(scatter.parent.parent), b"caf\xe9")
    os.rename(os.fsencode(scatter.parent), folder)
    assert kic.label(os.path.join(folder, b"scatter.xml")) == (kic.Result.OK, "")
    assert os.path.exists(os.path.join(folder, b"scatter_checksum.xml"))


class PathLikeOfBytes:
    def __init__(self, path):
        self.path = os.fsencode(path)

    def __fspath__(self):
        return self.path


@pytest.mark.parametrize("form", [str, os.fsencode, lambda path: path, PathLikeOfBytes],
                         ids=["str", "bytes", "pathlib.Path", "os.PathLike of bytes"])
def test_every_form_of_path_names_the_same_file(fresh_build, form):
    scatter = fresh_build(labelled=True)
    assert kic.verify(form(scatter)) == (kic.Result.OK, "")


REFUSED = [
    # (name, the text after the build's folder, what the error says)
    ("a lone surrogate", "/scatter\udce4.xml", "lone surrogate at index"),
    ("a NUL character", "/scatter.xml\0.txt", "holds a NUL character"),
]


@pytest.mark.parametrize("operation", [kic.label, kic.verify], ids=["label", "verify"])
@pytest.mark.parametrize("tail, error", [row[1:] for row in REFUSED], ids=[row[0] for row in REFUSED])
def test_paths_that_cannot_be_encoded_exactly_are_refused(fresh_build, operation, tail, error):
    scatter = fresh_build()
    recorder = Recorder()
    with pytest.raises(ValueError, match=error):
        operation(str(scatter.parent) + tail, progress=recorder)
    assert recorder.events == []
    assert not manifest_of(scatter).exists()


def test_a_nul_byte_in_a_bytes_path_is_refused(fresh_build):
    scatter = fresh_build()
    with pytest.raises(ValueError, match="holds a NUL character"):
        kic.label(os.fsencode(scatter) + b"\0.txt")
    assert not manifest_of(scatter).exists()
