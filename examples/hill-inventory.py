#!/usr/bin/env python3
"""The hill inventory of an elevation model, from Python.

    python3 hill-inventory.py DEM OUT_DIR [--prominence P] [--programs DIR]

The same study as the README's commands: the summits and their profiles come
from the programs tarnfit-hills and tarnfit-profile (the module reads no
rasters), the fits from the module (tarnfit.fit_table, bit for bit the rows of
tarnfit-batch), the summary of each hill from pandas, and the GeoPackage from
GDAL's Python bindings (Debian's python3-gdal). OUT_DIR is made new and gets

    summits.csv   the summits (tarnfit-hills)
    lines.csv     their eight lines each (tarnfit-profile)
    fits.csv      one row a line, tarnfit-batch's columns
    hills.csv     one row a hill: its lines, the good fits (no flag), the median
                  and interquartile range of EXPO and SCALE over them, its base,
                  radius and centre
    hills.gpkg    the same as a point layer "hills" at the centres

and the summary is printed. The programs are taken from --programs DIR, or
else from the PATH.
"""

import argparse
import pathlib
import shutil
import subprocess
import sys

import numpy as np
import pandas as pd
import tarnfit


def program(name, directory):
    path = shutil.which(name, path=directory)
    if path is None:
        sys.exit(f"hill-inventory.py: {name} is not found (give its folder with --programs)")
    return path


def fit_lines(lines):
    """The fit of each line, each hill above its own base (the summits' foot,
    which tarnfit-profile passes on in its "base" column, as tarnfit-batch
    takes it)."""
    fits = []
    for hill, points in lines.groupby("hill", sort=False):
        base = points["base"].iloc[0]
        table = tarnfit.fit_table(points, base=float(base) if np.isfinite(base) else "min")
        first = points.groupby("profile", sort=False).first()
        for column in ("hill", "x", "y", "crs", "radius"):
            table[column] = table["profile"].map(first[column])
        fits.append(table)
    return pd.concat(fits, ignore_index=True)


def summarise(fits):
    """One row a hill: its EXPO and SCALE over the good fits of its lines (no
    flag), the median and the interquartile range (quartiles interpolated
    linearly, as tarnfit-batch --summary takes them)."""
    good = fits[fits["flags"].fillna("").eq("") & fits["expo"].notna() & ~fits["profile"].str.endswith("/mean")]

    def iqr(values):
        return values.quantile(0.75) - values.quantile(0.25)

    spread = good.groupby("hill", sort=False).agg(
        expo_median=("expo", "median"),
        expo_iqr=("expo", iqr),
        scale_median=("scale", "median"),
        scale_iqr=("scale", iqr),
    )
    hills = fits.groupby("hill", sort=False).agg(
        profiles=("profile", "size"),
        base=("base", "first"),
        radius=("radius", "first"),
        x=("x", "first"),
        y=("y", "first"),
        crs=("crs", "first"),
    )
    hills.insert(1, "good_fits", good.groupby("hill", sort=False).size().reindex(hills.index, fill_value=0))
    return hills.join(spread)[
        ["profiles", "good_fits", "expo_median", "expo_iqr", "scale_median", "scale_iqr", "base", "radius", "x", "y", "crs"]
    ].reset_index()


def write_layer(hills, path):
    """The hills as a GeoPackage point layer "hills" in their centres' system."""
    from osgeo import ogr, osr

    ogr.UseExceptions()
    systems = hills["crs"].dropna().unique()
    if len(systems) != 1:
        sys.exit(f"hill-inventory.py: the centres are in {len(systems)} reference systems; a layer holds one")
    crs = osr.SpatialReference()
    crs.SetFromUserInput(systems[0])
    crs.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    source = ogr.GetDriverByName("GPKG").CreateDataSource(str(path))
    layer = source.CreateLayer("hills", crs, ogr.wkbPoint)
    kinds = {"hill": ogr.OFTString, "crs": ogr.OFTString, "profiles": ogr.OFTInteger64, "good_fits": ogr.OFTInteger64}
    for column in hills.columns:
        layer.CreateField(ogr.FieldDefn(column, kinds.get(column, ogr.OFTReal)))
    for record in hills.itertuples(index=False):
        feature = ogr.Feature(layer.GetLayerDefn())
        for column, value in zip(hills.columns, record):
            if isinstance(value, str):
                feature.SetField(column, value)
            elif pd.notna(value):
                feature.SetField(column, int(value) if kinds.get(column) == ogr.OFTInteger64 else float(value))
        feature.SetGeometry(ogr.CreateGeometryFromWkt(f"POINT ({record.x!r} {record.y!r})"))
        layer.CreateFeature(feature)
    source = None  # closes the file


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("dem", help="the elevation raster")
    parser.add_argument("out_dir", type=pathlib.Path, help="a new folder for the outputs")
    parser.add_argument("--prominence", default="5", help="tarnfit-hills --prominence (default: 5)")
    parser.add_argument("--programs", help="the folder of tarnfit-hills and tarnfit-profile (default: the PATH)")
    arguments = parser.parse_args()
    out = arguments.out_dir
    out.mkdir()  # a new folder: nothing is replaced
    summits, lines_file = out / "summits.csv", out / "lines.csv"
    hills_program = program("tarnfit-hills", arguments.programs)
    profile_program = program("tarnfit-profile", arguments.programs)
    subprocess.run([hills_program, arguments.dem, "--prominence", arguments.prominence, "-o", summits], check=True)
    subprocess.run([profile_program, arguments.dem, "--centres", summits, "-o", lines_file], check=True)

    # round_trip: each number as tarnfit-batch reads it; the hill ids stay text.
    lines = pd.read_csv(lines_file, float_precision="round_trip", dtype={"hill": str, "crs": str})
    fits = fit_lines(lines)
    fits.to_csv(out / "fits.csv", index=False)
    hills = summarise(fits)
    hills.to_csv(out / "hills.csv", index=False)
    write_layer(hills, out / "hills.gpkg")
    with pd.option_context("display.width", 120, "display.max_columns", None):
        print(hills[["hill", "good_fits", "expo_median", "expo_iqr", "scale_median", "scale_iqr", "x", "y"]])


if __name__ == "__main__":
    main()
