import os

import pytest
from lab import Lab


def pytest_configure():
    if not os.environ.get("DHCP_RELAY_ISOLATED"):
        pytest.exit("run the network tests with scripts/test-network", returncode=2)


@pytest.fixture
def lab(tmp_path):
    with Lab(tmp_path) as made:
        yield made
