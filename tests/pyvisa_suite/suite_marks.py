# SPDX-License-Identifier: MIT
"""pytest plug-in of run_suite.py: deselects the tests that need a vendor's
configuration and marks the known faults as expected failures."""
import pytest

from run_suite import KNOWN_FAULTS, VENDOR_CONFIGURATION


def pytest_collection_modifyitems(config, items):
    kept, dropped = [], []
    for item in items:
        if any(item.nodeid.endswith(t) for t in VENDOR_CONFIGURATION):
            dropped.append(item)
            continue
        for test, reason in KNOWN_FAULTS.items():
            if item.nodeid.endswith(test):
                item.add_marker(pytest.mark.xfail(reason=reason, strict=False))
        kept.append(item)
    if dropped:
        config.hook.pytest_deselected(items=dropped)
        items[:] = kept
