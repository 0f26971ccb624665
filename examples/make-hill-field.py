#!/usr/bin/python3
"""Writes the synthetic elevation models of examples/hill-field/.

A flat plain at 250 m carries six round hills of the model shape
    height(x) = RELIEF * (1 - (x/AXMAX)^EXPO) / (1 + (x/SCALE)^EXPO)   (x < AXMAX)
with parameters drawn from a fixed-seed generator, so running the script again
writes the same files. The ranges keep to hills whose profiles pin EXPO and
SCALE down: with EXPO well below 2 and SCALE near AXMAX the misfit has a long
flat valley, and a search along it stops short of the true values even on
exact heights. Beside them, in a fourth column of the field, three summits
for tarnfit-hills: H7, a hill of the same shape; H8, a lower one whose
flank meets H7's, so that a saddle joins them; and H9, a hill whose top is
cut flat. The same field is written twice:

  field-utm.tif     projected, WGS 84 / UTM zone 33N, cells of 10 m;
  field-lonlat.tif  geographic, WGS 84 longitude and latitude, cells of
                    0.00015 by 0.0001 degrees (about 11.4 m by 11.1 m),
                    heights from geodesic distances to each hill's centre.

Each hill's centre is the centre of a cell of its raster, so that the top of
the hill is a cell value. Beside them: hills-utm.csv and hills-lonlat.csv, the
centres files (id, x, y, radius = AXMAX) for tarnfit-profile, and
hills-truth.csv, the parameters each of the six hills was made from; and
summits-utm.csv and summits-lonlat.csv, every summit with its true elevation,
prominence and key col (the saddle's point for H8, whose col is not on the
plain).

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
COLUMNS, ROWS = 400, 200
WEST, NORTH = 498000.0, 5208000.0   # UTM 33N, near 47 N 15 E
DLON, DLAT = 0.00015, 0.0001


def shape(x, relief, axmax, expo, scale):
    inside = x < axmax
    u = np.where(inside, x, 0.0)
    h = relief * (1.0 - (u / axmax) ** expo) / (1.0 + (u / scale) ** expo)
    return np.where(inside, h, 0.0)


# The summits of the fourth column: (id, column, row, relief, axmax, expo,
# scale, flat top above the plain or None). H8's foot reaches 150 m past
# the foot of H7's, 450 m away.
SUMMITS = [
    ("H7", 350, 40, 70.0, 350.0, 2.5, 250.0, None),
    ("H8", 350, 85, 45.0, 300.0, 2.5, 220.0, None),
    ("H9", 350, 160, 60.0, 350.0, 3.0, 260.0, 40.0),
]
SADDLE = ("H8", "H7")   # the hill whose key col is the saddle, and its higher neighbour


def summit_height(distance, summit):
    _, _, _, relief, axmax, expo, scale, top = summit
    h = shape(distance, relief, axmax, expo, scale)
    return h if top is None else np.minimum(h, top)


def saddle(h_low, h_high, points):
    """The lowest point of the field on the straight line between two centres
    (the saddle of two round hills lies on it), from a million points."""
    t = np.linspace(0.0, 1.0, 1000001)
    heights = h_low(t) + h_high(t)
    i = int(np.argmin(heights))
    return PLAIN + heights[i], points(t[i])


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


def geodesic_distances(lon, lat, wgs84):
    """The geodesic distances from a centre to points given by arrays of
    longitudes and latitudes: their distances from the origin of the
    azimuthal equidistant projection about the centre."""
    aeqd = osr.SpatialReference()
    aeqd.ImportFromProj4("+proj=aeqd +lat_0=%.12f +lon_0=%.12f +ellps=WGS84 +units=m" % (lat, lon))
    aeqd.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    to_local = osr.CoordinateTransformation(wgs84, aeqd)

    def distances(lons, lats):
        lons, lats = np.broadcast_arrays(np.asarray(lons, dtype=float), np.asarray(lats, dtype=float))
        points = np.array(to_local.TransformPoints(np.column_stack([lons.ravel(), lats.ravel()])))
        return np.hypot(points[:, 0], points[:, 1]).reshape(lons.shape)
    return distances


def write_summits(path, hills, summits, col, point, names):
    """Every summit of the field with its true elevation, prominence and key
    col: the plain for all but the saddle hill."""
    rows = [(h["id"], h[names[0]], h[names[1]], PLAIN + h["relief"], PLAIN, None) for h in hills]
    for s in summits:
        relief, top = s["summit"][3], s["summit"][7]
        height = PLAIN + (relief if top is None else top)
        saddle_hill = s["id"] == SADDLE[0]
        rows.append((s["id"], s[names[0]], s[names[1]], height, col if saddle_hill else PLAIN,
                     point if saddle_hill else None))
    digits = "%.1f" if names[0] == "x" else "%.6f"
    with open(path, "w") as f:
        f.write("id,%s,%s,elevation,prominence,col_elevation,col_%s,col_%s\n" % (names + names))
        for id_, x, y, height, col_height, col_point in rows:
            at = ("," + digits + "," + digits) % col_point if col_point is not None else ",,"
            f.write(("%s," + digits + "," + digits + ",%.4f,%.4f,%.4f%s\n")
                    % (id_, x, y, height, height - col_height, col_height, at))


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
    summits = []
    for summit in SUMMITS:
        x, y = WEST + (summit[1] + 0.5) * CELL, NORTH - (summit[2] + 0.5) * CELL
        field += summit_height(np.hypot(gx - x, gy - y), summit)
        summits.append({"id": summit[0], "x": x, "y": y, "summit": summit})
    write_tiff(os.path.join(OUT, "field-utm.tif"), field, (WEST, CELL, 0.0, NORTH, 0.0, -CELL), utm)
    by_id = {s["id"]: s for s in summits}
    low, high = by_id[SADDLE[0]], by_id[SADDLE[1]]
    length = np.hypot(high["x"] - low["x"], high["y"] - low["y"])
    col, point = saddle(lambda t: summit_height(t * length, low["summit"]),
                        lambda t: summit_height((1.0 - t) * length, high["summit"]),
                        lambda t: (low["x"] + t * (high["x"] - low["x"]), low["y"] + t * (high["y"] - low["y"])))
    write_summits(os.path.join(OUT, "summits-utm.csv"), hills, summits, col, point, ("x", "y"))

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
        distance = geodesic_distances(hill["lon"], hill["lat"], wgs84)(glon, glat)
        field += shape(distance, hill["relief"], hill["axmax"], hill["expo"], hill["scale"])
    summits_lonlat = []
    for summit in SUMMITS:
        lon, lat = to_lonlat.TransformPoint(*[(s["x"], s["y"]) for s in summits if s["id"] == summit[0]][0])[:2]
        column = int(np.floor((lon - west) / DLON))
        row = int(np.floor((north - lat) / DLAT))
        place = {"id": summit[0], "lon": lons[column], "lat": lats[row], "summit": summit}
        place["distance"] = geodesic_distances(place["lon"], place["lat"], wgs84)
        field += summit_height(place["distance"](glon, glat), summit)
        summits_lonlat.append(place)
    write_tiff(os.path.join(OUT, "field-lonlat.tif"), field, (west, DLON, 0.0, north, 0.0, -DLAT), wgs84)
    by_id = {s["id"]: s for s in summits_lonlat}
    low, high = by_id[SADDLE[0]], by_id[SADDLE[1]]

    def along(t):
        return low["lon"] + t * (high["lon"] - low["lon"]), low["lat"] + t * (high["lat"] - low["lat"])

    col, point = saddle(lambda t: summit_height(low["distance"](*along(t)), low["summit"]),
                        lambda t: summit_height(high["distance"](*along(t)), high["summit"]), along)
    write_summits(os.path.join(OUT, "summits-lonlat.csv"), hills, summits_lonlat, col, point, ("lon", "lat"))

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
