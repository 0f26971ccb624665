#!/usr/bin/python3
"""Writes the synthetic elevation models of examples/hill-field/.

A flat plain at 250 m carries six round hills of the model shape
    height(x) = RELIEF * (1 - (x/AXMAX)^EXPO) / (1 + (x/SCALE)^EXPO)   (x < AXMAX)
with parameters drawn from a fixed-seed generator, so running the script again
writes the same files. The ranges keep to hills whose profiles pin EXPO and
SCALE down: with EXPO well below 2 and SCALE near AXMAX the misfit has a long
flat valley, and a search along it stops short of the true values even on
exact heights. The same field is written twice:

  field-utm.tif     projected, WGS 84 / UTM zone 33N, cells of 10 m;
  field-lonlat.tif  geographic, WGS 84 longitude and latitude, cells of
                    0.00015 by 0.0001 degrees (about 11.4 m by 11.1 m),
                    heights from geodesic distances to each hill's centre.

Each hill's centre is the centre of a cell of its raster, so that the top of
the hill is a cell value. Beside them: hills-utm.csv and hills-lonlat.csv, the
centres files (id, x, y, radius = AXMAX) for tarnfit-profile, and
hills-truth.csv, the parameters each hill was made from.

Needs Debian's python3-gdal and python3-numpy. Run it from the repository root:
    /usr/bin/python3 examples/make-hill-field.py [FOLDER]
(FOLDER, default examples/hill-field, must exist).
"""

import os
import sys

import numpy as np
from osgeo import gdal, osr

gdal.UseExceptions()

OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.join("examples", "hill-field")
PLAIN = 250.0          # elevation of the plain, m
CELL = 10.0            # projected cell side, m
COLUMNS, ROWS = 300, 200
WEST, NORTH = 498000.0, 5208000.0   # UTM 33N, near 47 N 15 E
DLON, DLAT = 0.00015, 0.0001


def shape(x, relief, axmax, expo, scale):
    inside = x < axmax
    u = np.where(inside, x, 0.0)
    h = relief * (1.0 - (u / axmax) ** expo) / (1.0 + (u / scale) ** expo)
    return np.where(inside, h, 0.0)


def choose_hills():
    rng = np.random.default_rng(13)
    hills = []
    for i in range(6):
        axmax = float(rng.integers(30, 46)) * 10.0              # 300 to 450 m, whole steps
        hills.append({
            "id": "H%d" % (i + 1),
            "relief": round(float(rng.uniform(30.0, 90.0)), 1),
            "axmax": axmax,
            "expo": round(float(rng.uniform(1.8, 3.5)), 3),
            "scale": round(float(rng.uniform(0.5, 1.2)) * axmax, 1),
        })
    return hills


def write_tiff(path, values, geotransform, srs):
    driver = gdal.GetDriverByName("GTiff")
    rows, columns = values.shape
    dataset = driver.Create(path, columns, rows, 1, gdal.GDT_Float32,
                            options=["COMPRESS=DEFLATE", "PREDICTOR=3", "ZLEVEL=9", "TILED=YES",
                                     "BLOCKXSIZE=128", "BLOCKYSIZE=128"])
    dataset.SetGeoTransform(geotransform)
    dataset.SetSpatialRef(srs)
    band = dataset.GetRasterBand(1)
    band.SetNoDataValue(-9999.0)
    band.WriteArray(values.astype(np.float32))
    dataset = None


def main():
    hills = choose_hills()
    utm = osr.SpatialReference()
    utm.ImportFromEPSG(32633)
    wgs84 = osr.SpatialReference()
    wgs84.ImportFromEPSG(4326)
    for srs in (utm, wgs84):
        srs.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    to_lonlat = osr.CoordinateTransformation(utm, wgs84)

    # Projected: the hills on a 3 by 2 grid of cell centres, 1 km apart.
    for i, hill in enumerate(hills):
        column, row = 50 + 100 * (i % 3), 50 + 100 * (i // 3)
        hill["x"] = WEST + (column + 0.5) * CELL
        hill["y"] = NORTH - (row + 0.5) * CELL
    xs = WEST + (np.arange(COLUMNS) + 0.5) * CELL
    ys = NORTH - (np.arange(ROWS) + 0.5) * CELL
    gx, gy = np.meshgrid(xs, ys)
    field = np.full(gx.shape, PLAIN)
    for hill in hills:
        field += shape(np.hypot(gx - hill["x"], gy - hill["y"]),
                       hill["relief"], hill["axmax"], hill["expo"], hill["scale"])
    write_tiff(os.path.join(OUT, "field-utm.tif"), field, (WEST, CELL, 0.0, NORTH, 0.0, -CELL), utm)

    # Geographic: the raster covering the same ground, each hill moved to the
    # cell centre nearest its projected centre.
    corners = [to_lonlat.TransformPoint(x, y)[:2] for x in (WEST, WEST + COLUMNS * CELL)
               for y in (NORTH, NORTH - ROWS * CELL)]
    west = np.floor(min(c[0] for c in corners) / DLON) * DLON
    north = np.ceil(max(c[1] for c in corners) / DLAT) * DLAT
    columns = int(np.ceil((max(c[0] for c in corners) - west) / DLON))
    rows = int(np.ceil((north - min(c[1] for c in corners)) / DLAT))
    lons = west + (np.arange(columns) + 0.5) * DLON
    lats = north - (np.arange(rows) + 0.5) * DLAT
    glon, glat = np.meshgrid(lons, lats)
    field = np.full(glon.shape, PLAIN)
    for hill in hills:
        lon, lat = to_lonlat.TransformPoint(hill["x"], hill["y"])[:2]
        column = int(np.floor((lon - west) / DLON))
        row = int(np.floor((north - lat) / DLAT))
        hill["lon"], hill["lat"] = lons[column], lats[row]
        # Azimuthal equidistant about the centre: the distance from the origin
        # is the geodesic distance on the ellipsoid.
        aeqd = osr.SpatialReference()
        aeqd.ImportFromProj4("+proj=aeqd +lat_0=%.12f +lon_0=%.12f +ellps=WGS84 +units=m"
                             % (hill["lat"], hill["lon"]))
        aeqd.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
        to_local = osr.CoordinateTransformation(wgs84, aeqd)
        points = np.array(to_local.TransformPoints(np.column_stack([glon.ravel(), glat.ravel()])))
        distance = np.hypot(points[:, 0], points[:, 1]).reshape(glon.shape)
        field += shape(distance, hill["relief"], hill["axmax"], hill["expo"], hill["scale"])
    write_tiff(os.path.join(OUT, "field-lonlat.tif"), field, (west, DLON, 0.0, north, 0.0, -DLAT), wgs84)

    with open(os.path.join(OUT, "hills-utm.csv"), "w") as f:
        f.write("id,x,y,radius\n")
        for h in hills:
            f.write("%s,%.1f,%.1f,%.0f\n" % (h["id"], h["x"], h["y"], h["axmax"]))
    with open(os.path.join(OUT, "hills-lonlat.csv"), "w") as f:
        f.write("id,lon,lat,radius\n")
        for h in hills:
            f.write("%s,%.6f,%.6f,%.0f\n" % (h["id"], h["lon"], h["lat"], h["axmax"]))
    with open(os.path.join(OUT, "hills-truth.csv"), "w") as f:
        f.write("id,relief,axmax,expo,scale\n")
        for h in hills:
            f.write("%s,%.1f,%.0f,%.3f,%.1f\n" % (h["id"], h["relief"], h["axmax"], h["expo"], h["scale"]))


if __name__ == "__main__":
    main()
