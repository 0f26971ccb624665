#!/usr/bin/python3
"""The committed hill field is what examples/make-hill-field.py writes.

    check_example.py SOURCE_DIR

Runs the script into a scratch folder and compares: the centres and truth
files byte for byte, the rasters cell for cell with the same georeference.
Exits 77 (skipped) when python3-gdal is missing, except in CI, which installs it.
"""

import os
import subprocess
import sys
import tempfile

try:
    import numpy as np
    from osgeo import gdal
except ImportError:
    print("python3-gdal or python3-numpy is not installed")
    sys.exit(1 if os.environ.get("CI") == "true" else 77)

gdal.UseExceptions()
source = sys.argv[1]
committed = os.path.join(source, "examples", "hill-field")
with tempfile.TemporaryDirectory() as scratch:
    subprocess.run([sys.executable, os.path.join(source, "examples", "make-hill-field.py"), scratch], check=True)
    names = sorted(os.listdir(scratch))
    assert names == sorted(os.listdir(committed)), (names, sorted(os.listdir(committed)))
    for name in names:
        made, kept = os.path.join(scratch, name), os.path.join(committed, name)
        if name.endswith(".csv"):
            assert open(made, "rb").read() == open(kept, "rb").read(), name
            continue
        a, b = gdal.Open(made), gdal.Open(kept)
        assert a.GetGeoTransform() == b.GetGeoTransform(), name
        assert a.GetSpatialRef().IsSame(b.GetSpatialRef()), name
        assert np.array_equal(a.ReadAsArray(), b.ReadAsArray()), name
        assert a.GetRasterBand(1).GetNoDataValue() == b.GetRasterBand(1).GetNoDataValue(), name
        print(name, "as the script writes it")
