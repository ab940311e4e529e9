import signal

import pytest

from initramfs import fetch_payloads
from lumo_qemu import BOOT_PATH, default_image, make_esp_disk, plugin_files

# Hard limit on one test, its fixtures' set-up and tear-down included.  QEMU
# runs in the harness's context managers, so the timeout error tears it down.
TEST_TIME_LIMIT = 300


class TimeLimitExceeded(Exception):
    """Not a TimeoutError, so that no wait mistakes it for its own."""


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_protocol(item, nextitem):
    def expire(signum, frame):
        raise TimeLimitExceeded(f"{item.nodeid} ran longer than {TEST_TIME_LIMIT} s")

    previous = signal.signal(signal.SIGALRM, expire)
    signal.alarm(TEST_TIME_LIMIT)
    try:
        yield
    finally:
        signal.alarm(0)
        signal.signal(signal.SIGALRM, previous)


@pytest.fixture(scope="session")
def image():
    path = default_image()
    if not path.is_file():
        pytest.fail(f"{path} does not exist: build it first "
                    "(cmake -S . -B build && cmake --build build)")
    return path


@pytest.fixture
def prompt_disk(image, tmp_path):
    """An ESP disk with the image, the build's plug-ins and a lumo.cfg
    without entries, so that normal mode opens its command line."""
    cfg = tmp_path / "lumo.cfg"
    cfg.write_text("set timeout=0\n")
    return make_esp_disk(tmp_path / "disk.img",
                         {BOOT_PATH: image, "/EFI/BOOT/lumo.cfg": cfg, **plugin_files()})


@pytest.fixture(scope="session")
def payloads():
    """Debian's kernels and busybox, fetched once and cached by
    scripts/fetch-kernels."""
    found, why = fetch_payloads()
    if not found:
        pytest.skip("*** SKIPPED: Debian kernels unavailable: scripts/fetch-kernels could "
                    f"not run ***\n{why}")
    return found
