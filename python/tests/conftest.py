import json
import os

import numpy as np
import pytest

import trelvik

EXAMPLE = os.environ.get("TRELVIK_EXAMPLE_PROBLEM",
                         os.path.join(os.path.dirname(__file__), "..", "..", "examples",
                                      "problem.json"))

# The example's linkage: ground, crank, coupler, rocker, coupler point along
# and normal, ground angle, crank pivot, coupler reference angle.
KNOWN = [0.42, 0.3, 0.12, 0.36, 0.2, 0.06, 0.1, 0.05, -0.05, 0.2]


def known_problem(npts=10, **settings):
    """Targets of the example's linkage at npts poses, its start and bounds."""
    with open(EXAMPLE) as f:
        example = json.load(f)
    angles = np.linspace(-0.75, 1.5, npts)
    targets = trelvik.trace_coupler_points(KNOWN, angles)
    assert np.all(np.isfinite(targets))
    return trelvik.problem(targets, angles, example["start"], example["bounds"], **settings)


@pytest.fixture
def example_path():
    return EXAMPLE


@pytest.fixture
def example_document():
    with open(EXAMPLE) as f:
        return json.load(f)
