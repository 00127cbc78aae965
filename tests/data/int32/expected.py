#!/usr/bin/python3
"""Reference values of the 32-bit integer suites (tests/processing/int32.test,
tests/raster/int32.test): LONG and ULONG images holding the extremes and
random values, and what numpy gives for each transfer of them.  Also
writes the fixtures that other tools make: Int32 and UInt32 TIFFs by GDAL,
and 32-bit signed and unsigned DICOM files by pydicom.

Each line of expected.txt is a name and a Tcl list of rows (one band).
Run from anywhere (needs python3-numpy, python3-gdal, python3-pydicom):
  /usr/bin/python3 tests/data/int32/expected.py
"""
from pathlib import Path

import numpy as np

here = Path(__file__).resolve().parent
I32 = np.iinfo(np.int32)
U32 = np.iinfo(np.uint32)
ROWS, COLUMNS = 4, 6
rng = np.random.default_rng(47)


def image(extremes, lo, hi):
    """Two bands of ROWS x COLUMNS: the extremes first, the rest random."""
    n = ROWS * COLUMNS
    first = np.array(extremes + list(rng.integers(lo, hi, n - len(extremes), endpoint=True)),
                     dtype=np.int64)
    second = rng.integers(lo, hi, n, endpoint=True).astype(np.int64)
    return np.stack([first.reshape(ROWS, COLUMNS), second.reshape(ROWS, COLUMNS)], axis=2)


L = image([I32.min, I32.max, 0, 2**24 + 1, -(2**24 + 1), 1931522570, -2147483000, 123456789,
           -1, 1, I32.max - 1, I32.min + 1], I32.min, I32.max)
U = image([0, U32.max, 2**24 + 1, 2**31, 2**31 - 1, 2267324563, U32.max - 1, 1, 16777216,
           4294967040, 2**32 - 2**8 + 1], 0, U32.max)

lines = []


def fmt(v):
    v = float(v)
    return repr(int(v)) if v == int(v) else repr(v)


def emit(name, band):
    rows = ["{" + " ".join(fmt(v) for v in row) + "}" for row in np.atleast_2d(band)]
    lines.append(name + " {" + " ".join(rows) + "}")


def emit_bands(name, img):
    for b in range(img.shape[2]):
        emit(f"{name}.{b + 1}", img[:, :, b])


def as_long(a):
    return np.clip(a, I32.min, I32.max)


def as_ulong(a):
    return np.clip(a, 0, U32.max)


def round_half_away(a):
    a = np.asarray(a, dtype=np.float64)
    return np.where(a >= 0, np.floor(a + 0.5), np.ceil(a - 0.5))


emit_bands("long", L)
emit_bands("ulong", U)

# ---- transfers: every value as it was, or clamped into the output's type ----
emit_bands("crop.long", L[1:3, 1:5])                       # -ic 1 -ir 1 -c 4 -r 2
emit_bands("sub.long", L[::3, ::2])                        # -dx 2 -dy 3
emit_bands("sub.ulong", U[::3, ::2])
emit_bands("swap.long", L[:, :, ::-1])                     # -b 1:2,2:1
emit_bands("long.ulong", as_ulong(L))                      # negatives into ULONG are 0
emit_bands("ulong.long", as_long(U))                       # above 2^31 - 1 into LONG is 2^31 - 1
emit_bands("long.float", L.astype(np.float32).astype(np.float64))
emit_bands("ulong.float", U.astype(np.float32).astype(np.float64))
emit_bands("rsp.long", L[:, ::2])                          # trans -o RSP -dx 2
turns = {
    "RIGHT": lambda a: np.rot90(a, -1),
    "LEFT": lambda a: np.rot90(a, 1),
    "XFLIP": np.fliplr,
    "YFLIP": np.flipud,
    "XYFLIP": lambda a: np.flipud(np.fliplr(a)),
}
for d, f in turns.items():
    emit_bands(f"rotate.{d}.long", np.stack([f(L[:, :, b]) for b in range(2)], axis=2))
    emit_bands(f"rotate.{d}.long.ulong",
               np.stack([as_ulong(f(L[:, :, b])) for b in range(2)], axis=2))
# resample NN onto a grid of half the pixel size, a quarter pixel off: each
# input pixel becomes 2 x 2.
emit_bands("zoom2.long", np.repeat(np.repeat(L, 2, axis=0), 2, axis=1))
emit_bands("zoom2.ulong", np.repeat(np.repeat(U, 2, axis=0), 2, axis=1))

# ---- computations in double ----
# trans BIN 2 x 1 (sums clamped) and AVG 2 x 2 (means rounded half away from zero).
emit_bands("bin21.long", as_long(L[:, 0::2] + L[:, 1::2]))
emit_bands("bin21.ulong", as_ulong(U[:, 0::2] + U[:, 1::2]))
blocks = lambda a: a[0::2, 0::2] + a[0::2, 1::2] + a[1::2, 0::2] + a[1::2, 1::2]
emit_bands("avg22.long", round_half_away(blocks(L) / 4))
emit_bands("avg22.ulong", round_half_away(blocks(U) / 4))


def zoom_bi(a):
    """gsfzoom BI by 2: rows first (midpoints of neighbouring rows), then
    the columns of each row, in double; stored rounded half away."""
    rows = np.empty((2 * a.shape[0] - 1, a.shape[1]))
    rows[0::2] = a
    rows[1::2] = (a[:-1] + a[1:]) * 0.5
    out = np.empty((rows.shape[0], 2 * a.shape[1] - 1))
    out[:, 0::2] = rows
    out[:, 1::2] = (rows[:, :-1] + rows[:, 1:]) * 0.5
    return round_half_away(out)


emit_bands("zoombi.long", np.stack([zoom_bi(L[:, :, b]) for b in range(2)], axis=2))
emit_bands("zoombi.ulong", np.stack([zoom_bi(U[:, :, b]) for b in range(2)], axis=2))

(here / "expected.txt").write_text("\n".join(lines) + "\n")

# ---- fixtures of other tools: band 1 of each image ----
from osgeo import gdal  # noqa: E402

gdal.UseExceptions()
for name, data, kind in (("gdal-int32.tif", L[:, :, 0], gdal.GDT_Int32),
                         ("gdal-uint32.tif", U[:, :, 0], gdal.GDT_UInt32)):
    ds = gdal.GetDriverByName("GTiff").Create(str(here / name), COLUMNS, ROWS, 1, kind)
    ds.GetRasterBand(1).WriteArray(data)
    ds = None
    back = gdal.Open(str(here / name)).ReadAsArray().astype(np.int64)
    assert (back == data).all(), name

import pydicom  # noqa: E402
from pydicom.dataset import FileDataset, FileMetaDataset  # noqa: E402
from pydicom.uid import ExplicitVRLittleEndian, SecondaryCaptureImageStorage  # noqa: E402

for name, data, signed in (("signed32.dcm", L[:, :, 0], 1), ("unsigned32.dcm", U[:, :, 0], 0)):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = SecondaryCaptureImageStorage
    meta.MediaStorageSOPInstanceUID = "1.2.826.0.1.3680043.2.1125.32." + str(signed)
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = FileDataset(name, {}, file_meta=meta, preamble=b"\0" * 128)
    ds.is_little_endian = True
    ds.is_implicit_VR = False
    ds.SOPClassUID = meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.Modality = "OT"
    ds.Rows, ds.Columns, ds.SamplesPerPixel = ROWS, COLUMNS, 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    ds.BitsAllocated = ds.BitsStored = 32
    ds.HighBit = 31
    ds.PixelRepresentation = signed
    ds.PixelData = data.astype("<i4" if signed else "<u4").tobytes()
    ds.save_as(str(here / name), write_like_original=False)
    back = pydicom.dcmread(str(here / name)).pixel_array.astype(np.int64)
    assert (back == data).all(), name
