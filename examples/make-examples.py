#!/usr/bin/env python3
"""Writes the example profiles of examples/ from known hill shapes.

Each profile samples the model hill
    height(x) = RELIEF * (1 - (x/AXMAX)^EXPO) / (1 + (x/SCALE)^EXPO)
at evenly spaced distances and adds measurement noise from a fixed-seed
generator, so running the script again writes the same files. The start values
in each file are what a user would read off the profile (its top height and the
distance where it meets the plain), not the shape the heights were made from.

Run it from the repository root:  python3 examples/make-examples.py
"""

import math
import os


class Noise:
    """Normal deviates from a 64-bit linear congruential generator (Box-Muller)."""

    def __init__(self, seed):
        self.state = seed

    def uniform(self):
        self.state = (self.state * 6364136223846793005 + 1442695040888963407) % 2**64
        return ((self.state >> 11) + 1) / 2.0**53

    def normal(self, sigma):
        u, v = self.uniform(), self.uniform()
        return sigma * math.sqrt(-2.0 * math.log(u)) * math.cos(2.0 * math.pi * v)


def hill(x, relief, axmax, expo, scale):
    return relief * (1.0 - (x / axmax) ** expo) / (1.0 + (x / scale) ** expo)


def write_profile(name, title, relief_start, axmax_start, shape, points, step, sigma, seed,
                  distance_format, height_format):
    noise = Noise(seed)
    lines = [title, relief_start, axmax_start, "   distance   height"]
    for i in range(points):
        x = i * step
        y = hill(x, *shape) + noise.normal(sigma)
        lines.append(f"{x:{distance_format}}  {y:{height_format}}")
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), name)
    with open(path, "w", encoding="ascii", newline="\n") as out:
        out.write("\n".join(lines) + "\n")


def write_field(name, cones, seed):
    """A profile export: one radial profile a cone, absolute elevations."""
    noise = Noise(seed)
    lines = ["cone,distance,elevation"]
    for number, (base, relief, axmax, expo, scale, points, sigma) in enumerate(cones, start=1):
        step = axmax / (points - 1)
        for i in range(points):
            x = i * step
            z = base + hill(x, relief, axmax, expo, scale) + noise.normal(sigma)
            # A gap in the survey every so often: a point without an elevation.
            cell = "" if (i * 7 + number) % 23 == 0 and 0 < i < points - 1 else f"{z:.2f}"
            lines.append(f"C{number:02d},{x:.1f},{cell}")
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), name)
    with open(path, "w", encoding="ascii", newline="\n") as out:
        out.write("\n".join(lines) + "\n")


def write_azimuths(name, hill_name, base, axmax, azimuths, points, sigma, seed):
    """A profile export of one hill along several azimuths, named as tarnfit-profile
    names its lines (HILL/azDDD.D), absolute elevations."""
    noise = Noise(seed)
    lines = ["profile,distance,elevation"]
    for azimuth, relief, expo, scale in azimuths:
        for i in range(points):
            x = i * axmax / (points - 1)
            z = base + hill(x, relief, axmax, expo, scale) + noise.normal(sigma)
            lines.append(f"{hill_name}/az{azimuth:05.1f},{x:.1f},{z:.2f}")
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), name)
    with open(path, "w", encoding="ascii", newline="\n") as out:
        out.write("\n".join(lines) + "\n")


def main():
    # A young cinder cone: 240 m high on a base of 600 m radius, straight, steep flanks.
    write_profile("steep-cinder-cone.inp", "Cinder cone, north-east flank, 25 m spacing",
                  "240.0", "600.0", (240.0, 600.0, 1.3, 900.0),
                  points=25, step=25.0, sigma=1.5, seed=11,
                  distance_format="7.1f", height_format="7.1f")
    # A drumlin: 18 m high over 1.5 km, broad flat crest and long gentle tail.
    write_profile("gentle-drumlin.inp", "Drumlin crest to tail, 100 m spacing",
                  "18.0", "1500.0", (18.0, 1500.0, 3.2, 1100.0),
                  points=16, step=100.0, sigma=0.25, seed=23,
                  distance_format="7.1f", height_format="6.2f")
    # An inselberg measured off a map in kilometres; heights in metres above the plain.
    write_profile("inselberg-km.inp", "Inselberg, map profile, distances in km",
                  "410", "6.0", (410.0, 6.0, 2.6, 3.2),
                  points=31, step=0.2, sigma=4.0, seed=37,
                  distance_format="6.3f", height_format="6.1f")
    # A moraine mound from a levelling survey of 200 points with a scatter of about 1 m.
    write_profile("noisy-moraine-200pt.inp", "Moraine mound, levelling survey, 200 points",
                  "32", "995", (30.0, 995.0, 1.8, 1400.0),
                  points=200, step=5.0, sigma=1.0, seed=41,
                  distance_format="6.1f", height_format="6.2f")
    # A field of ten cinder cones exported from a DEM, one radial profile a cone:
    # base elevation, RELIEF, AXMAX, EXPO, SCALE, points, scatter (metres).
    write_field("cone-field.csv", [
        (612.0, 148.0, 520.0, 1.4, 610.0, 27, 1.2),
        (655.0, 96.0, 410.0, 1.9, 380.0, 22, 0.8),
        (701.0, 210.0, 760.0, 1.2, 1400.0, 39, 1.5),
        (598.0, 62.0, 300.0, 2.4, 260.0, 16, 0.6),
        (640.0, 175.0, 640.0, 1.6, 520.0, 33, 1.3),
        (688.0, 120.0, 480.0, 1.1, 2100.0, 25, 1.0),
        (720.0, 88.0, 350.0, 2.8, 330.0, 19, 0.7),
        (605.0, 236.0, 800.0, 1.3, 900.0, 41, 1.8),
        (633.0, 141.0, 560.0, 2.0, 480.0, 29, 1.1),
        (669.0, 104.0, 430.0, 1.7, 700.0, 23, 0.9),
    ], seed=53)
    # A lopsided moraine hill measured along eight azimuths: steep and high to the
    # north-west, long and low to the south-east (azimuth, RELIEF, EXPO, SCALE).
    write_azimuths("lopsided-hill.csv", "L1", 420.0, 400.0, [
        (0.0, 62.0, 2.2, 330.0), (45.0, 58.0, 2.0, 360.0), (90.0, 52.0, 1.8, 420.0),
        (135.0, 47.0, 1.6, 480.0), (180.0, 50.0, 1.7, 450.0), (225.0, 57.0, 2.1, 350.0),
        (270.0, 64.0, 2.5, 300.0), (315.0, 67.0, 2.7, 280.0),
    ], points=31, sigma=0.6, seed=61)


if __name__ == "__main__":
    main()
