"""Checks an installed tarnfit package from outside the source tree (CI runs it
for the installed prefix and for the unpacked Debian package):

    cd CLEAN-DIR && PYTHONPATH=SITE-DIR python3 .../check_installed.py SITE-DIR GOLDEN-RUN-DIR

checks that tarnfit comes from SITE-DIR and runs the reference run in
GOLDEN-RUN-DIR (tarnfit.inp, tarnfit.lst, console.txt) through it."""

import pathlib
import sys

site, golden = (pathlib.Path(arg).resolve() for arg in sys.argv[1:3])
import tarnfit  # noqa: E402

module_file = pathlib.Path(tarnfit.__file__).resolve()
assert site in module_file.parents, f"tarnfit was imported from {module_file}, not from {site}"
assert pathlib.Path(tarnfit._core.__file__).resolve().parent == module_file.parent

listing, console = tarnfit.run((golden / "tarnfit.inp").read_bytes())
assert listing == (golden / "tarnfit.lst").read_bytes(), "the listing differs from the reference run"
assert console == (golden / "console.txt").read_bytes(), "the console output differs from the reference run"
print(f"tarnfit {tarnfit.__version__} from {module_file.parent}: the reference run matches")

# The fits, on threads, from the same installation.
profile = tarnfit.read_inp((golden / "tarnfit.inp").read_bytes())
single = tarnfit.fit(**profile._asdict())
pair = tarnfit.fit_many([profile, profile], threads=2)
assert [r.to_dict() for r in pair] == [single.to_dict()] * 2, "fit_many differs from fit"
assert f"EXPO    =        {single.search_expo:.5f}" in listing.decode(), "the search's EXPO is not the listing's"
assert single.misfit <= single.search_misfit_double
print(f"fit and fit_many: search EXPO {single.search_expo:.5f}, refined EXPO {single.expo:.5f}")
