"""Finding and loading the shared library, and declaring the reentrant C functions it exports.

The library is looked for in this order, and the first place that holds it wins:

1. the file named by the environment variable ``MORVEX_LIBRARY`` (when it is set and not empty,
   it must load: a wrong path is an error, never a silent fall-back to some other copy);
2. the copy installed by CMake beside this package (the relative path CMake recorded in
   ``_installed.py``), or a copy placed inside the package directory itself (as the wheel
   carries it);
3. a copy that ``cmake --install`` put under the interpreter's prefix (``PREFIX/lib``, the
   multiarch and lib64 directories; the venv's prefix first), or under ``/usr/local``, which the
   dynamic loader may not search before ``ldconfig`` runs;
4. the system's library path: the ABI name (``libmorvex.so.2``), then whatever
   :func:`ctypes.util.find_library` reports.

Only the functions that keep no state in the library are declared, so every call is safe from
any number of threads at once (ctypes releases the GIL around each call), and the corpus
converter's (morvex_convert.h), whose state lives in a handle the caller owns.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import sys
import threading
from pathlib import Path
from typing import List, Optional

# The ABI generation this package is written against (the SONAME's number).
ABI_VERSION = 2

_ENV_VARIABLE = "MORVEX_LIBRARY"
_PACKAGE_DIR = Path(__file__).resolve().parent


class LibraryNotFoundError(OSError):
    """The shared library could not be found or loaded, or lacks a function this package needs."""


def _abi_names() -> List[str]:
    """File names of the library of this ABI generation on the running platform."""
    if sys.platform == "win32":
        return ["morvex.dll", "libmorvex.dll"]
    if sys.platform == "darwin":
        return [f"libmorvex.{ABI_VERSION}.dylib", "libmorvex.dylib"]
    return [f"libmorvex.so.{ABI_VERSION}"]


def _installed_candidates() -> List[Path]:
    """The library files that an install beside the package would have put in place."""
    candidates: List[Path] = []
    try:
        from . import _installed  # written by `cmake --install` only
    except ImportError:
        pass
    else:
        recorded = Path(_installed.LIBRARY)
        candidates.append(recorded if recorded.is_absolute() else _PACKAGE_DIR / recorded)
    candidates.extend(_PACKAGE_DIR / name for name in _abi_names())
    return candidates


# The converter's callbacks (morvex_convert.h: CMorvexWriteFn, CMorvexEventFn). MORVEX_CALL is
# __cdecl on Windows, so CFUNCTYPE fits every platform.
WRITE_FN = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t)
EVENT_FN = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int, ctypes.c_uint64, ctypes.c_uint64,
                            ctypes.c_void_p, ctypes.c_size_t, ctypes.c_uint64)


def _converter_signatures() -> dict:
    handle = ctypes.c_void_p
    result = ctypes.c_int
    u64p = ctypes.POINTER(ctypes.c_uint64)
    return {
        "CMorvexConverter_create": (handle, []),
        "CMorvexConverter_free": (None, [handle]),
        "CMorvexConverter_setOption": (result, [handle, ctypes.c_int, ctypes.c_int64]),
        "CMorvexConverter_setText": (result, [handle, ctypes.c_int, ctypes.c_char_p,
                                              ctypes.c_size_t]),
        "CMorvexConverter_setOutput": (result, [handle, WRITE_FN, ctypes.c_void_p]),
        "CMorvexConverter_setEvents": (result, [handle, EVENT_FN, ctypes.c_void_p]),
        # bytes pass as c_void_p without a copy (so does an address inside them); the size says
        # how many there are.
        "CMorvexConverter_feed": (result, [handle, ctypes.c_void_p, ctypes.c_size_t]),
        "CMorvexConverter_flush": (result, [handle]),
        "CMorvexConverter_nextInput": (result, [handle]),
        "CMorvexConverter_finish": (result, [handle]),
        "CMorvexConverter_count": (ctypes.c_uint64, [handle, ctypes.c_int]),
        # The tag comes back as a plain pointer: it may hold NUL bytes, read by its size.
        "CMorvexConverter_unknownTag": (result, [handle, ctypes.c_size_t,
                                                 ctypes.POINTER(ctypes.c_void_p),
                                                 ctypes.POINTER(ctypes.c_size_t), u64p, u64p,
                                                 u64p, u64p]),
        "CMorvexConverter_errorText": (ctypes.c_char_p, [ctypes.c_int]),
    }


def has_converter(lib: ctypes.CDLL) -> bool:
    """Whether the loaded library exports the corpus converter (declared by _declare)."""
    return getattr(lib, "morvex_has_converter", False)


def _prefix_candidates() -> List[Path]:
    """The library files `cmake --install` would have put under the usual prefixes."""
    import sysconfig
    multiarch = sysconfig.get_config_var("MULTIARCH")
    prefixes: List[str] = []
    for prefix in (sys.prefix, sys.base_prefix, "/usr/local"):
        if prefix not in prefixes:
            prefixes.append(prefix)
    if sys.platform == "win32":
        return [Path(p, "bin", name) for p in prefixes for name in _abi_names()]
    libs = ["lib"] + ([f"lib/{multiarch}"] if multiarch else []) + ["lib64"]
    return [Path(p, lib, name) for p in prefixes for lib in libs for name in _abi_names()]


def _declare(lib: ctypes.CDLL) -> ctypes.CDLL:
    """Sets the argument and result types of the reentrant functions; fails on a library that
    lacks one.

    The converter's functions are declared too when the library has them; a library without them
    still serves the tag functions, and the converter then says what is missing.
    """
    i32 = ctypes.c_int32
    text = ctypes.c_char_p
    signatures = {
        "CMorvex_findFrom": (text, [text, i32, ctypes.POINTER(i32)]),
        "CMorvex_findPosFrom": (text, [text, i32, ctypes.POINTER(i32)]),
        "CMorvex_rowCount": (i32, []),
        "CMorvex_rowPositional": (text, [i32]),
        "CMorvex_rowCompact": (text, [i32]),
        "CMorvex_version": (text, []),
    }
    converter = _converter_signatures()
    lib.morvex_has_converter = all(hasattr(lib, name) for name in converter)
    if lib.morvex_has_converter:
        signatures.update(converter)
    names = {
        "CMorvex_positionName": (text, [i32, i32]),
        "CMorvex_valueMeaning": (text, [i32, i32, i32]),
    }
    lib.morvex_has_names = all(hasattr(lib, name) for name in names)
    if lib.morvex_has_names:
        signatures.update(names)
    for name, (restype, argtypes) in signatures.items():
        try:
            function = getattr(lib, name)
        except AttributeError:
            raise LibraryNotFoundError(
                f"{lib._name} has no function {name}: it is older than this package "
                f"(morvex {ABI_VERSION}.x with the reentrant search is needed)"
            ) from None
        function.restype = restype
        function.argtypes = argtypes
    version = (lib.CMorvex_version() or b"").decode("ascii", "replace")
    if version.split(".")[0] != str(ABI_VERSION):
        raise LibraryNotFoundError(
            f"{lib._name} is morvex {version}, but this package needs morvex {ABI_VERSION}.x"
        )
    return lib


def library_files() -> List[Path]:
    """The library files that exist where the package looks, in its order, without loading
    any: the one named by MORVEX_LIBRARY alone when it is set (missing, it is an error), else
    those beside the package and under the usual prefixes. The system's library path is not
    searched here."""
    configured = os.environ.get(_ENV_VARIABLE)
    if configured:
        path = Path(configured)
        if not path.is_file():
            raise LibraryNotFoundError(
                f"the morvex library named by {_ENV_VARIABLE}={configured!r} does not exist")
        return [path.parent.resolve() / path.name]
    # The directories resolved, the file's own name kept: a library's name may be a link.
    return [path.parent.resolve() / path.name
            for path in _installed_candidates() + _prefix_candidates() if path.is_file()]


def _load_from(path: str) -> ctypes.CDLL:
    return _declare(ctypes.CDLL(path))


def find_and_load() -> ctypes.CDLL:
    """Loads the library from the first place that holds it (see the module's description)."""
    configured = os.environ.get(_ENV_VARIABLE)
    if configured:
        try:
            return _load_from(configured)
        except OSError as error:
            raise LibraryNotFoundError(
                f"cannot load the morvex library named by {_ENV_VARIABLE}={configured!r}: {error}"
            ) from error

    tried: List[str] = []
    for candidate in _installed_candidates() + _prefix_candidates():
        if candidate.is_file():
            try:
                return _load_from(str(candidate))
            except LibraryNotFoundError:
                raise
            except OSError as error:
                tried.append(f"{candidate} ({error})")

    system_names: List[str] = list(_abi_names())
    found = ctypes.util.find_library("morvex")
    if found and found not in system_names:
        system_names.append(found)
    for name in system_names:
        try:
            return _load_from(name)
        except LibraryNotFoundError:
            raise
        except OSError:
            tried.append(name)

    raise LibraryNotFoundError(
        "cannot find the morvex shared library: install it (cmake --install), or set "
        f"{_ENV_VARIABLE} to the path of {_abi_names()[0]}; tried: " + ", ".join(tried)
    )


_lock = threading.Lock()
_library: Optional[ctypes.CDLL] = None


def library() -> ctypes.CDLL:
    """The loaded library, loaded on first use (once, whichever thread asks first)."""
    global _library
    lib = _library
    if lib is None:
        with _lock:
            if _library is None:
                _library = find_and_load()
            lib = _library
    return lib


def converter_library() -> ctypes.CDLL:
    """The loaded library, which must have the corpus converter."""
    lib = library()
    if not has_converter(lib):
        raise LibraryNotFoundError(
            f"{lib._name} has no corpus converter (CMorvexConverter_create): it is older than "
            "this package")
    return lib
