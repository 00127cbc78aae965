/*
 * gimgquery.cpp --
 *     What scripts ask a gimg view: conversions between display, view,
 *     image, file and map coordinates; the values of the image shown
 *     (pixels, runs, profiles, sections), its histograms and statistics;
 *     writing one pixel; and the rendered view written to an image file
 *     or a Tk photo ("dump").
 */
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/savefile.h"
#include "core/text.h"
#include "display/colortab.h"
#include "display/gimg.h"
#include "display/photo.h"
#include "raster/bandstats.h"
#include "raster/pixels.h"
#include "raster/profile.h"
#include "raster/roi.h"
#include "raster/sniffer.h"

namespace vesk {
namespace {

// Answers scripts' questions about a gimg view, and each failure leaves its message as the
// interpreter result. The coordinate commands read two numbers and convert them through the
// master's axis maps (xMap and yMap, whose index arrays give the image column or row of each view
// position) and through the header's origin, cell size and file offsets, then return a two-number
// list. The value commands find an image pixel through the same maps and read it directly or
// through the palette chosen by layer. They reuse the image's histogram for normalisation and
// statistics. The dump command renders every view row the way the display does, with the master's
// look-up tables rebuilt for the dump's palette until it is finished, turns it as the view is
// turned, and writes it to a new image file or a Tk photo.
int usageText(Tcl_Interp *interp, const std::string &text) {
  Tcl_ResetResult(interp);
  Tcl_AppendResult(interp, text.c_str(), nullptr);
  return TCL_ERROR;
}

/* Sets the result to a pair of numbers. */
void setPair(Tcl_Interp *interp, double a, double b) {
  // Each call replaces the interpreter result with a new two-element list of doubles.
  Tcl_Obj *pair[2] = {Tcl_NewDoubleObj(a), Tcl_NewDoubleObj(b)};
  Tcl_SetObjResult(interp, Tcl_NewListObj(2, pair));
}

/* The two coordinate words of a conversion. */
int readPair(GimgMaster *, Tcl_Interp *interp, int argc, const char *argv[], double *a, double *b) {
  // argv[0] and argv[1] are the widget and subcommand words, so "imgxy 10 20" arrives as four
  // words; a missing or extra coordinate gets the usage text instead of a guess.
  if (argc != 4) return usageText(interp, std::string("Usage: ") + argv[0] + " " + argv[1] + " x y");
  // A word that is not a number leaves Tcl's own parse message; the second word is not read when
  // the first fails.
  if (Tcl_GetDouble(interp, argv[2], a) != TCL_OK || Tcl_GetDouble(interp, argv[3], b) != TCL_OK)
    return TCL_ERROR;
  return TCL_OK;
}

/* Map coordinates of an image position and back. */
void imageToMap(const GimgMaster *m, double x, double y, double *mx, double *my) {
  *mx = m->header.x0 + x * m->header.dx;
  *my = m->header.y0 - y * m->header.dy;
}
// This is the inverse of imageToMap: map y grows upward while image rows grow downward, so y is
// taken from y0. For example, with x0 1000, dx 2, y0 500 and dy 2, image (10,5) becomes map
// (1020,490), and mapToImage(1020,490) gives back (10,5).
void mapToImage(const GimgMaster *m, double mx, double my, double *x, double *y) {
  *x = (mx - m->header.x0) / m->header.dx;
  *y = (m->header.y0 - my) / m->header.dy;
}

/* The image position of a view position (no display turn). */
void viewToImage(const GimgMaster *m, double c, double r, double *x, double *y) {
  *x = axisMapToImage(&m->xMap, c);
  *y = axisMapToImage(&m->yMap, r);
}

}  // namespace

/* "imgxy x y", "canv2img x y": display to image. */
int gimgImgXYCmd(GimgMaster *master, Tcl_Interp *interp, int argc, const char *argv[]) {
  double a, b, x, y;
  if (readPair(master, interp, argc, argv, &a, &b) != TCL_OK) return TCL_ERROR;
  // The result keeps its fraction and is not rounded to a pixel, so a script can place marks
  // between pixels.
  displayToImage(master, a, b, &x, &y);
  setPair(interp, x, y);
  return TCL_OK;
}

/* "img2canv x y", "scrxy x y": image to display. */
int gimgImgToCanvCmd(GimgMaster *master, Tcl_Interp *interp, int argc, const char *argv[]) {
  double a, b, x, y;
  if (readPair(master, interp, argc, argv, &a, &b) != TCL_OK) return TCL_ERROR;
  // This is the reverse direction of imgxy, and like it the answer is not snapped to a whole
  // display position.
  imageToDisplay(master, a, b, &x, &y);
  setPair(interp, x, y);
  return TCL_OK;
}

/* "img2map x y": image to map. */
int gimgImgToMapCmd(GimgMaster *master, Tcl_Interp *interp, int argc, const char *argv[]) {
  double a, b, x, y;
  if (readPair(master, interp, argc, argv, &a, &b) != TCL_OK) return TCL_ERROR;
  imageToMap(master, a, b, &x, &y);
  setPair(interp, x, y);
  return TCL_OK;
}

/* "canv2map x y": display to map. */
int gimgCanvToMapCmd(GimgMaster *master, Tcl_Interp *interp, int argc, const char *argv[]) {
  double a, b, x, y;
  if (readPair(master, interp, argc, argv, &a, &b) != TCL_OK) return TCL_ERROR;
  displayToImage(master, a, b, &x, &y);
  // The input pair a, b is reused for the output once the display position has become an image
  // position.
  imageToMap(master, x, y, &a, &b);
  setPair(interp, a, b);
  return TCL_OK;
}

/* "canv2file x y": display to file (image plus the header's left and top). */
int gimgCanvToFileCmd(GimgMaster *master, Tcl_Interp *interp, int argc, const char *argv[]) {
  double a, b, x, y;
  if (readPair(master, interp, argc, argv, &a, &b) != TCL_OK) return TCL_ERROR;
  displayToImage(master, a, b, &x, &y);
  // File coordinates are image coordinates shifted by the header's left and top. For example,
  // image (3,4) with left 100 and top 50 is file (103,54).
  setPair(interp, x + master->header.left, y + master->header.top);
  return TCL_OK;
}

/* "mapxy c r", "bitmap2map c r": view (unturned) position to map. */
int gimgMapXYCmd(GimgMaster *master, Tcl_Interp *interp, int argc, const char *argv[]) {
  double a, b, x, y;
  if (readPair(master, interp, argc, argv, &a, &b) != TCL_OK) return TCL_ERROR;
  // View positions index the axis maps directly, so these commands go through viewToImage instead
  // of displayToImage.
  viewToImage(master, a, b, &x, &y);
  imageToMap(master, x, y, &a, &b);
  setPair(interp, a, b);
  return TCL_OK;
}

/* "filexy c r", "bitmap2file c r": view (unturned) position to file. */
int gimgFileXYCmd(GimgMaster *master, Tcl_Interp *interp, int argc, const char *argv[]) {
  double a, b, x, y;
  if (readPair(master, interp, argc, argv, &a, &b) != TCL_OK) return TCL_ERROR;
  viewToImage(master, a, b, &x, &y);
  setPair(interp, x + master->header.left, y + master->header.top);
  return TCL_OK;
}

/* "map2canv x y", "map2screen x y": map to display. */
int gimgMapToCanvCmd(GimgMaster *master, Tcl_Interp *interp, int argc, const char *argv[]) {
  double a, b, x, y;
  if (readPair(master, interp, argc, argv, &a, &b) != TCL_OK) return TCL_ERROR;
  mapToImage(master, a, b, &x, &y);
  // The path is map, then image, then display, which is the reverse of canv2map.
  imageToDisplay(master, x, y, &a, &b);
  setPair(interp, a, b);
  return TCL_OK;
}

/* "file2canv x y", "file2screen x y": file to display. */
int gimgFileToCanvCmd(GimgMaster *master, Tcl_Interp *interp, int argc, const char *argv[]) {
  double a, b, x, y;
  if (readPair(master, interp, argc, argv, &a, &b) != TCL_OK) return TCL_ERROR;
  // Taking off left and top first turns file coordinates into image ones: file (103,54) with left
  // 100 and top 50 becomes image (3,4) before the display conversion.
  imageToDisplay(master, a - master->header.left, b - master->header.top, &x, &y);
  setPair(interp, x, y);
  return TCL_OK;
}

/* ---- values ---- */

namespace {

// Every value command that needs m->image answers with this when none is loaded.
int notConfigured(Tcl_Interp *interp) { return gimgError(interp, "Image not configured"); }

/* The master shows its values through a palette. */
bool hasPalette(const GimgMaster *m) { return m->header.nindices > 0; }

/* The image pixel at a display position, or an error in the result. */
int displayPixel(GimgMaster *m, Tcl_Interp *interp, const char *xText, const char *yText,
                 int *column, int *row, int *viewColumn = nullptr, int *viewRow = nullptr) {
  int c, r;
  // This turns the script words into an integer view column and row; its failures leave their own
  // message.
  if (parseDisplayPosition(m, xText, yText, &c, &r) != TCL_OK) return TCL_ERROR;
  // A position is accepted only if the view has an index array, the view column is inside it, and
  // the mapped image column is inside 0..columns-1. Entries outside that range, such as negative
  // ones, give an error and are never read.
  if (c < 0 || c >= m->xMap.count || !m->xMap.index || m->xMap.index[c] < 0 ||
      m->xMap.index[c] >= m->image->header.columns)
    return gimgError(interp, "Undefined column ");
  // Rows get the same three checks against yMap and the image's row count.
  if (r < 0 || r >= m->yMap.count || !m->yMap.index || m->yMap.index[r] < 0 ||
      m->yMap.index[r] >= m->image->header.rows)
    return gimgError(interp, "Undefined row");
  *column = m->xMap.index[c];
  *row = m->yMap.index[r];
  // The view position outputs are optional: gimgPixelCmd asks for them, and profile passes only
  // the image pixel on.
  if (viewColumn) *viewColumn = c;
  if (viewRow) *viewRow = r;
  return TCL_OK;
}

/* One value of a band, or of a palette component (band 0: the index). */
float readValue(GimgMaster *m, int column, int row, int band) {
  RAMIMG *image = m->image;
  const ImageHeader &h = image->header;
  // Positions outside the image read as 0, which lets the run commands pad runs that leave the
  // image without checking them first.
  if (column < 0 || row < 0 || column >= h.columns || row >= h.rows) return 0;
  // Without a palette the band is clamped, so band -1 reads band 0 and a band past the end reads
  // the last one.
  if (!hasPalette(m)) return getPixelValue(image, column, row, std::clamp(band, 0, h.nbands - 1));
  // With a palette, the index lives in the band chosen by layer (1-based, with 0 meaning the first
  // band). For example, layer 2 of a three-band image reads band 1.
  const int layerBand = std::clamp(m->layer > 0 ? m->layer - 1 : 0, 0, h.nbands - 1);
  const float index = getPixelValue(image, column, row, layerBand);
  if (band <= 0) return index;
  // The index is rounded and clamped to the 256 palette entries: 3.6 picks entry 4, and -2 picks
  // entry 0.
  const int i = std::clamp(roundToInt(index), 0, 255);
  // Bands 1 to 3 pick palette components 0 to 2, and a band above 3 is read as 3.
  return m->header.palette[i][std::min(band, 3) - 1];
}

/* The statistics of a band, or of a palette component (component >= 0). */
bool bandSummary(GimgMaster *m, int band, int component, HistSummary *s) {
  RAMIMG *image = m->image;
  // Every caller treats a null histogram as a failed calculation.
  BandHist *hist = ramImageHist(image, kHistCached, 4, 4);
  if (!hist) return false;
  // For a palette component, the master's layer is left as it is when histSummary receives the
  // master.
  if (component >= 0) return histSummary(m, hist, component, s) != 0;
  HistSummary tmp;
  // histSummary receives the master and reads its layer, so the layer is saved and put back around
  // the call. No return happens between these two steps, so the view's own setting always
  // survives.
  const int saved = m->layer;
  m->layer = 0;  /* the raw band, not its palette view */
  // The band is clamped, so the -1 that a palette caller with layer 0 passes reads band 0.
  const int ok = histSummary(m, hist, std::clamp(band, 0, image->header.nbands - 1), &tmp);
  m->layer = saved;
  *s = tmp;
  return ok != 0;
}

/* Values of a run, formatted as "%-.3f " each, optionally normalised. */
int appendValues(GimgMaster *m, Tcl_Interp *interp, const std::vector<float> &values, int band,
                 bool normalize) {
  double mean = 0, std = 0;
  // Normalisation uses the mean and standard deviation of the whole band or palette component the
  // run was sampled from, not of the run itself.
  if (normalize) {
    HistSummary s;
    // With a palette, bands 1 to 3 are palette components 0 to 2, and band 0 (the index)
    // summarises the layer's raw band. Without a palette the band is summarised directly. With
    // layer 0, layer-1 is -1 and is clamped to band 0.
    const bool ok = hasPalette(m) && band > 0 ? bandSummary(m, 0, band - 1, &s)
                                              : bandSummary(m, hasPalette(m) ? m->layer - 1 : band, -1, &s);
    if (!ok) return gimgError(interp, "Error in image histogram calculation");
    mean = s.mean;
    std = s.std;
  }
  Tcl_ResetResult(interp);
  for (float v : values) {
    // A flat band (std 0) normalises every value to 0 instead of dividing by zero. With mean 10
    // and std 2, a value of 14 prints as 2.000.
    const double out = normalize ? (std != 0 ? (v - mean) / std : 0) : v;
    // Each value is followed by a space, so the result ends with one.
    appendFormat(interp, "%-.3f ", out);
  }
  return TCL_OK;
}

/* Checks a 1-based band word of the run subcommands. */
int readBand(GimgMaster *m, Tcl_Interp *interp, const char *text, int *band) {
  if (Tcl_GetInt(interp, text, band) != TCL_OK) return TCL_ERROR;
  // With a palette, 0 is the index and 1 to 3 are the components. Without one, bands are 1-based
  // up to nbands, so a three-band image accepts 1 to 3 and rejects 0.
  const int low = hasPalette(m) ? 0 : 1, high = hasPalette(m) ? 3 : m->image->header.nbands;
  if (*band < low || *band > high) {
    Tcl_ResetResult(interp);
    appendFormat(interp, "Invalid band: %d", *band);
    return TCL_ERROR;
  }
  return TCL_OK;
}

/*
 * The band the run subcommands sample: the image band itself, or with a
 * palette the band of the index.  Index samples are then turned into the
 * component of the palette entry at their rounded value (band 1 to 3).
 */
int sampledBand(GimgMaster *m, int band) {
  const int nbands = m->image->header.nbands;
  // Without a palette the band is already 0-based and only needs clamping to the image's bands.
  if (!hasPalette(m)) return std::clamp(band, 0, nbands - 1);
  // With a palette the band argument plays no part: the layer's band is always sampled, and
  // paletteComponents turns it into a component afterwards.
  return std::clamp(m->layer > 0 ? m->layer - 1 : 0, 0, nbands - 1);
}

/* A script's coordinate as a float; beyond the float range it stays far outside. */
float scriptCoordinate(double v) {
  // Clamping before the cast keeps a huge double such as 1e300 at FLT_MAX, because the language
  // leaves an out-of-range double-to-float conversion undefined.
  return static_cast<float>(std::clamp(v, -static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX)));
}

void paletteComponents(GimgMaster *m, int band, std::vector<float> &values) {
  if (!hasPalette(m) || band <= 0) return;
  for (float &v : values)
    v = m->header.palette[std::clamp(roundToInt(v), 0, 255)][std::min(band, 3) - 1];
}

/* A sample count of the run subcommands, at least 1 and bounded. */
int readCount(Tcl_Interp *interp, const char *text, int *n) {
  if (Tcl_GetInt(interp, text, n) != TCL_OK) return TCL_ERROR;
  // A count of zero or less still gives one sample, so the vectors built from it are never empty.
  if (*n < 1) *n = 1;
  // The upper limit bounds the vector a script can make the command allocate and the length of the
  // result string.
  if (*n > 1000000) return gimgError(interp, "too many samples");
  return TCL_OK;
}

}  // namespace

/* "pixel x y ?type?": the values of the pixel at a display position. */
int gimgPixelCmd(GimgMaster *m, Tcl_Interp *interp, int argc, const char *argv[]) {
  if (argc < 4 || argc > 5)
    return usageText(interp, std::string("Usage: \"") + argv[0] + " " + argv[1] +
                                 " x y [truevalue|normalize|relative|rgb|display]\"");
  // The switch below uses positions in this list, and 0 (truevalue) is used when no type word is
  // given.
  static const char *const types[] = {"truevalue", "normalize", "relative", "rgb", "display"};
  int type = 0;
  if (argc == 5) {
    type = -1;
    // Matching is exact and case-sensitive.
    for (int i = 0; i < 5 && type < 0; i++)
      if (strcmp(argv[4], types[i]) == 0) type = i;
    if (type < 0) return usageText(interp, std::string("Unknown pixel type: ") + argv[4]);
  }
  // Argument checks come before the image check, so a bad type word is reported even when no image
  // is loaded.
  if (!m->image) return notConfigured(interp);
  int column, row, vc, vr;
  if (displayPixel(m, interp, argv[2], argv[3], &column, &row, &vc, &vr) != TCL_OK) return TCL_ERROR;
  RAMIMG *image = m->image;
  const int nbands = image->header.nbands;
  std::vector<float> values;
  const bool palette = hasPalette(m);
  // A palette pixel gives four values: the index, then the three components of its entry.
  if (palette) {
    for (int b = 0; b < 4; b++) values.push_back(readValue(m, column, row, b));
  } else {
    values.assign(static_cast<size_t>(nbands), 0.0f);
    // getPixelBands takes the row before the column, which is the reverse of readValue's order.
    getPixelBands(image, row, column, values.data());
  }
  Tcl_ResetResult(interp);
  switch (type) {
  case 0:
    for (float v : values) appendFormat(interp, "%-.3f ", v);
    break;
  // This normalises against three standard deviations, unlike appendValues, which uses one. With
  // mean 100 and std 10, a value of 130 prints as 1.000.
  case 1:
    for (size_t i = 0; i < values.size(); i++) {
      HistSummary s;
      const bool ok = palette && i > 0 ? bandSummary(m, 0, static_cast<int>(i) - 1, &s)
                                       : bandSummary(m, palette ? m->layer - 1 : static_cast<int>(i), -1, &s);
      if (!ok) return gimgError(interp, "Error in image histogram calculation");
      appendFormat(interp, "%-.3f ", s.std != 0 ? (values[i] - s.mean) / (3 * s.std) : 0.0);
    }
    break;
  case 2: {
    // The range spans the lowest min and highest max over all bands, or over the three palette
    // components, so every value is scaled against one common range.
    double lo = FLT_MIN, hi = FLT_MAX;
    bool first = true;
    const int parts = palette ? 3 : nbands;
    for (int i = 0; i < parts; i++) {
      HistSummary s;
      const bool ok = palette ? bandSummary(m, 0, i, &s) : bandSummary(m, i, -1, &s);
      if (!ok) return gimgError(interp, "Error in image histogram calculation");
      // first makes the first summary replace the starting bounds whatever they are.
      if (first || s.min < lo) lo = s.min;
      if (first || s.max > hi) hi = s.max;
      first = false;
    }
    for (float v : values)
      appendFormat(interp, "%-.3f ", hi > lo ? ((v - lo) / (hi - lo) - 0.5) * 2 : 0.0);
    break;
  }
  case 3: {
    // A palette pixel is prefixed with its rounded index, as in "i:7 ".
    if (palette) appendFormat(interp, "i:%d ", roundToInt(values[0]));
    const bool isFloat = image->header.pixelid == P_FLOAT;
    // comb holds 1-based bands. With a palette, positions 1 to 3 of values are the components, so
    // the band is clamped there; without one, band b is values[b-1].
    auto valueOf = [&](int b) { return palette ? values[std::clamp(b, 1, 3)] : values[std::clamp(b - 1, 0, nbands - 1)]; };
    // One channel with a band is a grey view and prints a single "v:" value.
    if (m->comb[0] == 1 && m->comb[1] > 0) {
      if (isFloat) appendFormat(interp, "v: %.3f", valueOf(m->comb[1]));
      else appendFormat(interp, "v: %d", roundToInt(valueOf(m->comb[1])));
    } else {
      static const char *const names[3] = {"r:", "g:", "b:"};
      // At most three channels are printed, and a channel whose band is not positive is skipped,
      // so comb {3,1,0,3} prints only the r: and b: parts.
      for (int i = 0; i < 3 && i < m->comb[0]; i++) {
        if (m->comb[i + 1] <= 0) continue;
        // Only r and g are followed by a space, so a full answer has no trailing separator.
        const char *sep = i < 2 ? " " : "";
        if (isFloat) appendFormat(interp, "%s%.3f%s", names[i], valueOf(m->comb[i + 1]), sep);
        else appendFormat(interp, "%s%d%s", names[i], roundToInt(valueOf(m->comb[i + 1])), sep);
      }
    }
    break;
  }
  default: {
    int last = 0;
    /* Every channel with a band is shown (a grey view shows one band in
       all three). */
    for (int c = 0; c < 3; c++) {
      if (m->channelBand[c] < 0) continue;
      // A layer overrides every channel's band, so a layer view prints the same band in each
      // channel.
      const int band = m->layer > 0 ? m->layer - 1 : m->channelBand[c];
      unsigned char out[2];
      // The one-entry index array makes renderBandLine render only this pixel's column, through
      // the channel's own input range and look-up table.
      const int index[1] = {column};
      // A band outside the image is skipped rather than rendered.
      if (band < 0 || band >= nbands) continue;
      renderBandLine(image, row, band, index, 0, 1, 1, &last, m->inLow[c], m->inHigh[c],
                     m->channelLut[c], out);
      appendFormat(interp, "%3d ", out[0]);
    }
    // The final number is whatever renderBandLine left in last; it stays 0 when no channel was
    // rendered.
    appendFormat(interp, "%3d ", last);
    break;
  }
  }
  return TCL_OK;
}

/* "lineh|linev band x y n ?normalize?": a run of a view row or column. */
int gimgLineCmd(GimgMaster *m, Tcl_Interp *interp, int argc, const char *argv[]) {
  if (argc < 6 || argc > 7)
    return usageText(interp, std::string("Usage: \"") + argv[0] + " " + argv[1] + " band x y n [normalize]\"");
  // The seventh word may only be "normalize".
  if (argc == 7 && strcmp(argv[6], "normalize") != 0)
    return usageText(interp, std::string("Unknown pixel type: ") + argv[6]);
  if (!m->image) return notConfigured(interp);
  int band, n, c, r;
  // The band, count and position are read in that order, and the first failure leaves its message.
  if (readBand(m, interp, argv[2], &band) != TCL_OK || readCount(interp, argv[5], &n) != TCL_OK ||
      parseDisplayPosition(m, argv[3], argv[4], &c, &r) != TCL_OK)
    return TCL_ERROR;
  // With a palette, the band word (0 to 3) is used as it is; otherwise it becomes 0-based, so band
  // 2 of an RGB image reads band 1.
  const int b = hasPalette(m) ? band : band - 1;
  // Values start at 0, so samples outside the view or image stay 0.
  std::vector<float> values(static_cast<size_t>(n), 0.0f);
  // The fifth letter of "lineh" or "linev" picks the direction.
  const bool horizontal = argv[1][4] == 'h';
  if (horizontal) {
    // The row must be inside the view; the column may be left of it (negative) but not at or past
    // its right end.
    if (r >= 0 && r < m->yMap.count && c < m->xMap.count) {
      const int y = m->yMap.index[r];
      /* Positions left of the view are skipped; the run goes on in image
         columns from the first view column's. */
      const int start = c >= 0 ? m->xMap.index[c] : m->xMap.index[0];
      // For example, with c = -3 and n = 10, the first three values stay 0 and the other seven
      // read image columns from xMap.index[0] onward.
      const int skip = c >= 0 ? 0 : -c;
      // After the start, the run moves one image column per sample instead of following the view
      // map, so a zoomed view still gives neighbouring image pixels; readValue gives 0 past the
      // image edge.
      for (int k = skip; k < n; k++) values[k] = readValue(m, start + (k - skip), y, b);
    }
  } else if (c >= 0 && c < m->xMap.count) {
    // A vertical run follows the view map row by row, unlike the horizontal one.
    const int x = m->xMap.index[c];
    for (int k = 0; k < n; k++) {
      // The sum is widened to 64 bits so that a large row plus k cannot overflow; view rows
      // outside the map leave their value at 0.
      const int64_t vr = static_cast<int64_t>(r) + k;
      if (vr >= 0 && vr < m->yMap.count) values[k] = readValue(m, x, m->yMap.index[vr], b);
    }
  }
  // The normalize flag is just argc == 7, because word 6 was already checked.
  return appendValues(m, interp, values, b, argc == 7);
}

/* "profile band x y n ?alpha? ?step offset? ?op? ?normalize?": a ray. */
int gimgProfileCmd(GimgMaster *m, Tcl_Interp *interp, int argc, const char *argv[]) {
  if (argc < 6 || argc > 11)
    return usageText(interp, std::string("Usage: ") + argv[0] + " " + argv[1] +
                                 " band x y n [alpha step offset op normalize]");
  if (!m->image) return notConfigured(interp);
  int band, n;
  if (Tcl_GetInt(interp, argv[2], &band) != TCL_OK || readCount(interp, argv[5], &n) != TCL_OK)
    return TCL_ERROR;
  // A band below 1 is read as 1.
  if (band < 1) band = 1;
  // Bands wrap around. Without a palette, band 5 of a three-band image gives (5-1)%3 = 1; with a
  // palette, band 4 wraps to 0, the index.
  const int b = hasPalette(m) ? band % 4 : (band - 1) % m->image->header.nbands;
  int column, row;
  // The ray starts at the image pixel under a display position, which must be inside the image.
  if (displayPixel(m, interp, argv[3], argv[4], &column, &row) != TCL_OK) return TCL_ERROR;
  double alpha = 0, step = 1, offset;
  if (argc > 6 && Tcl_GetDouble(interp, argv[6], &alpha) != TCL_OK) return TCL_ERROR;
  // The angle is given in degrees, so 90 becomes pi/2.
  alpha *= M_PI / 180;
  if (argc > 7 && Tcl_GetDouble(interp, argv[7], &step) != TCL_OK) return TCL_ERROR;
  const char *offsetWord = argc > 8 ? argv[8] : "auto";
  if (strcmp(offsetWord, "auto") == 0) {
    const double ca = cos(alpha);
    // For auto, the offset is -column/cos(alpha): column 40 with alpha 0 gives -40. An almost
    // vertical ray (|cos| at most 1e-12) gets 0 instead of a near-infinite offset.
    offset = fabs(ca) > 1e-12 ? -column / ca : 0;
  } else if (strcmp(offsetWord, "pivot") == 0) {
    // Pivot moves the start back by half the count in steps, using integer division: n 11 and step
    // 2 give -10.
    offset = step * (-(n / 2));
  } else if (Tcl_GetDouble(interp, offsetWord, &offset) != TCL_OK) {
    return TCL_ERROR;
  }
  // "bi" picks bilinear sampling; any other op word, or none, picks nearest.
  const int method = argc > 9 && strcmp(argv[9], "bi") == 0 ? kSampleBilinear : kSampleNearest;
  const bool normalize = argc > 10 && strcmp(argv[10], "normalize") == 0;
  std::vector<float> values(static_cast<size_t>(n));
  // The start passed is the whole image pixel found above, not the fractional display position.
  getRAMImageProfile(m->image, static_cast<float>(column), static_cast<float>(row),
                     sampledBand(m, b), scriptCoordinate(alpha), scriptCoordinate(step),
                     scriptCoordinate(offset), values.data(), n, method);
  // Components are looked up after sampling, so bilinear sampling mixes index values before they
  // are rounded to a palette entry.
  paletteComponents(m, b, values);
  return appendValues(m, interp, values, b, normalize);
}

/* "section band x0 y0 x1 y1 n ?op? ?normalize?": between two image points. */
int gimgSectionCmd(GimgMaster *m, Tcl_Interp *interp, int argc, const char *argv[]) {
  if (argc < 8 || argc > 10)
    return usageText(interp, std::string("Usage: ") + argv[0] + " " + argv[1] +
                                 " band x0 y0 x1 y1 n [op normalize]");
  if (!m->image) return notConfigured(interp);
  int band, n;
  double p[4];
  if (Tcl_GetInt(interp, argv[2], &band) != TCL_OK) return TCL_ERROR;
  // The endpoints are image coordinates, unlike profile, which starts from a display position.
  for (int i = 0; i < 4; i++)
    if (Tcl_GetDouble(interp, argv[3 + i], &p[i]) != TCL_OK) return TCL_ERROR;
  if (readCount(interp, argv[7], &n) != TCL_OK) return TCL_ERROR;
  if (band < 1) band = 1;
  // Bands wrap here the same way as in profile.
  const int b = hasPalette(m) ? band % 4 : (band - 1) % m->image->header.nbands;
  const int method = argc > 8 && strcmp(argv[8], "bi") == 0 ? kSampleBilinear : kSampleNearest;
  const bool normalize = argc > 9 && strcmp(argv[9], "normalize") == 0;
  std::vector<float> values(static_cast<size_t>(n));
  // getRAMImageSeg takes a list of bands, so the single band is passed through a one-element
  // variable.
  const int sampled = sampledBand(m, b);
  getRAMImageSeg(m->image, scriptCoordinate(p[0]), scriptCoordinate(p[1]), scriptCoordinate(p[2]),
                 scriptCoordinate(p[3]), 1, &sampled, values.data(), n, method);
  paletteComponents(m, b, values);
  return appendValues(m, interp, values, b, normalize);
}

/* "hist ?band? ?type?": the histogram of a band. */
int gimgHistCmd(GimgMaster *m, Tcl_Interp *interp, int argc, const char *argv[]) {
  if (argc > 4)
    return usageText(interp, std::string("wrong # args: should be \"") + argv[0] + " " + argv[1] + " ?band?\"");
  if (!m->image) return notConfigured(interp);
  int band = 1;
  // A null interp keeps Tcl's own message out, so only the command's text is left.
  if (argc > 2 && Tcl_GetInt(nullptr, argv[2], &band) != TCL_OK)
    return usageText(interp, std::string("Invalid band number: ") + argv[2]);
  // With a palette there is one histogram for each of the three components.
  const int count = hasPalette(m) ? 3 : m->image->header.nbands;
  Tcl_ResetResult(interp);
  // A negative band only asks for the count, so "hist -1" on an RGB image returns 3.
  if (band < 0) {
    appendFormat(interp, "%d", count);
    return TCL_OK;
  }
  // The short type is the default.
  int type = 1;
  if (argc > 3) {
    if (compareNoCase(argv[3], "normalize") == 0) type = 0;
    else if (compareNoCase(argv[3], "short") == 0) type = 1;
    else if (compareNoCase(argv[3], "long") == 0) type = 2;
    else return usageText(interp, std::string("Unknown histogram type: ") + argv[3]);
  }
  // This wraps a 1-based band into 0..count-1: band 0 becomes the last band, and band 4 of three
  // becomes 0.
  const int b = ((band - 1) % count + count) % count;
  HistSummary s;
  const bool ok = hasPalette(m) ? bandSummary(m, 0, b, &s) : bandSummary(m, b, -1, &s);
  if (!ok) return gimgError(interp, "Error in image histogram calculation");
  // Normalize prints each bin as a percentage of the tallest one, so bins {5,20,10} print 25.000
  // 100.000 50.000; an all-zero histogram prints zeros.
  if (type == 0) {
    int64_t largest = 0;
    for (int i = 0; i < s.binCount; i++) largest = std::max(largest, s.bins[i]);
    for (int i = 0; i < s.binCount; i++)
      appendFormat(interp, "%.3f ", largest > 0 ? 100.0 * static_cast<double>(s.bins[i]) / static_cast<double>(largest) : 0.0);
    return TCL_OK;
  }
  // Short and long start with a list of count, mean, std, min and max.
  appendFormat(interp, "{%-.1f %-.8f %-.8f %-.8f %-.8f} ", s.count, s.mean, s.std, s.min, s.max);
  // Short lists only non-empty bins as {index count}, and long lists every bin.
  for (int i = 0; i < s.binCount; i++)
    if (type == 2 || s.bins[i] != 0) appendFormat(interp, "{%d %lld} ", i, static_cast<long long>(s.bins[i]));
  return TCL_OK;
}

/* "stats|std|mean|min|max ?mode? ?mask ?roi ...??": band statistics. */
int gimgStatsCmd(GimgMaster *m, Tcl_Interp *interp, int argc, const char *argv[]) {
  const char *word = argv[1];
  enum { STATS, STD, MEAN, MIN, MAX } what;
  // Words starting with 's' are told apart by their third letter. Any other word that is not mean
  // or min is taken as max.
  if (word[0] == 's') what = word[2] == 'd' ? STD : STATS;
  else if (!strcmp(word, "mean")) what = MEAN;
  else if (!strcmp(word, "min")) what = MIN;
  else what = MAX;
  // Comparing only the word's own length accepts prefixes: "sta" and "st" count as stats, while
  // "sd" and "stdx" are rejected.
  if (word[0] == 's' && strncmp(word, what == STD ? "std" : "stats", strlen(word)) != 0)
    return gimgError(interp, "unknown stats.");
  const std::string wrong = std::string("Wrong # args. should be: \"") + argv[0] + " " + word +
                            "[normalize|[true|{}]] [mask args]\"";
  // Mode 0 gives true values (an empty word also means true), 1 normalises and 2 recomputes the
  // cached histogram.
  int mode = 0;
  if (argc > 2) {
    if (!*argv[2] || !strcmp(argv[2], "true")) mode = 0;
    else if (!strcmp(argv[2], "normalize")) mode = 1;
    else if (!strcmp(argv[2], "update")) mode = 2;
    else return usageText(interp, wrong);
  }
  // A fourth word may only be "mask".
  if (argc > 3 && strcmp(argv[3], "mask") != 0) return usageText(interp, wrong);
  if (!m->image) return notConfigured(interp);
  RAMIMG *image = m->image;
  BandHist *hist = nullptr;
  bool owned = false;
  if (argc > 3) {
    // A bare "mask" uses the master's mask image, and further words are read as a ROI.
    if (argc == 4) {
      if (!m->maskExport) return gimgError(interp, "No mask image available.\n");
      hist = ramImageHistWithMask(image, m->maskExport, 1, 1, 0);
    } else {
      /* A ROI that does not parse answers with the parser's reason, as the
         clip mask does. */
      Tcl_ResetResult(interp);
      // The result is cleared first so that a parse failure leaves only the parser's message.
      PointList *chain = parseROIList(interp, argc - 4, argv + 4);
      if (!chain) return TCL_ERROR;
      /* Only the image's rows are scanned: far-out corners cost nothing. */
      PointList *spans = polyListToSpans(chain, 0, image->header.rows - 1);
      // The chain is freed as soon as it has become spans.
      polyFree(chain);
      // A ROI whose spans cannot be built leaves hist null, which is then reported as a histogram
      // error.
      hist = spans ? ramImageHistWithROI(image, spans, 0) : nullptr;
      polyFree(spans);
    }
    // Mask and ROI histograms are made for this call alone and are freed here, while the cached
    // one stays with the image.
    owned = true;
  } else {
    // Update asks for a recomputed histogram, and the other modes reuse the cached one.
    hist = ramImageHist(image, mode == 2 ? kHistRecompute : kHistCached, 4, 4);
  }
  if (!hist) return gimgError(interp, "Error in image histogram calculation");
  // Update only refreshes the histogram and calls imageChangedProc; it prints no statistics, and a
  // mask histogram made for it is freed unused.
  if (mode == 2) {
    if (owned) freeHist(hist, image->header.nbands);
    imageChangedProc(m);
    Tcl_ResetResult(interp);
    return TCL_OK;
  }
  Tcl_ResetResult(interp);
  std::vector<HistSummary> parts;
  const bool palette = hasPalette(m);
  // With a palette there are four entries, the index band then three components, in the same order
  // as pixel's truevalue.
  const int count = palette ? 4 : image->header.nbands;
  double lastCount = 0;
  for (int i = 0; i < count; i++) {
    HistSummary s;
    if (palette) {
      if (i == 0) {
        // The layer is saved and put back around the call, as in bandSummary, so that the index
        // entry describes the raw layer band.
        const int saved = m->layer;
        const int layerBand = std::clamp(saved - 1, 0, image->header.nbands - 1);
        m->layer = 0;
        histSummary(m, hist, layerBand, &s);
        m->layer = saved;
      } else {
        histSummary(m, hist, i - 1, &s);
      }
    } else {
      const int saved = m->layer;
      m->layer = 0;
      histSummary(m, hist, i, &s);
      m->layer = saved;
    }
    double mean = s.mean, std = s.std, lo = s.min, hi = s.max;
    // Normalize gives min and max in std units around the mean: mean 50, std 10, min 20 and max 90
    // become -3 and 4. A flat band keeps its true values.
    if (mode == 1 && std != 0) {
      lo = (lo - mean) / std;
      hi = (hi - mean) / std;
      mean = 0;
      std = 1;
    }
    switch (what) {
    case STATS: appendFormat(interp, "{%-.3f %-.3f %-.3f %-.3f} ", mean, std, lo, hi); break;
    case STD: appendFormat(interp, "%-.3f ", std); break;
    case MEAN: appendFormat(interp, "%-.3f ", mean); break;
    case MIN: appendFormat(interp, "%-.3f ", lo); break;
    case MAX: appendFormat(interp, "%-.3f ", hi); break;
    }
    // Only the last summary's count is kept, and it ends the result after all the values.
    lastCount = s.count;
  }
  appendFormat(interp, "%.1f", lastCount);
  if (owned) freeHist(hist, image->header.nbands);
  return TCL_OK;
}

/* "setPixel x y v1 v2 ... vn": writes one pixel at a display position. */
int gimgSetPixelCmd(GimgMaster *m, Tcl_Interp *interp, int argc, const char *argv[]) {
  if (argc < 4) {
    Tcl_ResetResult(interp);
    Tcl_AppendResult(interp, "Usage: ", argv[0], " setPixel x y v1 v2 ... vn", nullptr);
    return TCL_OK;
  }
  // With no image loaded nothing is written and no error is raised.
  if (!m->image) return TCL_OK;
  int c, r;
  if (parseDisplayPosition(m, argv[2], argv[3], &c, &r) != TCL_OK) return TCL_ERROR;
  RAMIMG *image = m->image;
  const ImageHeader &h = image->header;
  // These checks match displayPixel's, so a position in the view's margin or outside the image is
  // refused.
  if (c < 0 || c >= m->xMap.count || r < 0 || r >= m->yMap.count || m->xMap.index[c] < 0 ||
      m->xMap.index[c] >= h.columns || m->yMap.index[r] < 0 || m->yMap.index[r] >= h.rows)
    return gimgError(interp, "pixel is out of image\n");
  // There is at least one slot, so data() is never null even for a header with no bands.
  std::vector<float> values(static_cast<size_t>(std::max(h.nbands, 1)), 0.0f);
  float last = 0;
  for (int b = 0; b < h.nbands; b++) {
    // Missing values repeat the last one given: "setPixel 5 5 200" on RGB writes 200 to all three
    // bands, and giving no values writes 0.
    if (4 + b < argc) {
      double v;
      if (Tcl_GetDouble(interp, argv[4 + b], &v) != TCL_OK) return TCL_ERROR;
      last = static_cast<float>(v);
    }
    values[b] = last;
    // Palette values are clamped to 0..nindices, so 300 with 256 indices becomes 256.
    if (h.nindices > 0 || hasPalette(m))
      values[b] = std::clamp(values[b], 0.0f, static_cast<float>(m->header.nindices));
  }
  Tcl_ResetResult(interp);
  // All bands are written as one interleaved pixel at the mapped image row and column.
  if (!putFloatBIPData(image, 0, h.nbands, m->yMap.index[r], m->xMap.index[c], 1, values.data())) {
    Tcl_AppendResult(interp, "Error in write ramimg\n", nullptr);
    return TCL_OK;
  }
  // The view is redrawn at once only when the master's update flag is set.
  if (m->update) imageRedrawProc(m);
  return TCL_OK;
}

/* ---- dump ---- */

namespace {

/* One view row of the index writer: palette indices of the dump. */
void indexRow(GimgMaster *m, int r, std::vector<unsigned char> &out, std::vector<signed char> *errors,
              std::vector<unsigned char> *previous, bool *first) {
  // width is the view's column count, and out must hold at least that many bytes.
  const int width = m->xMap.count;
  // out collects a sum over channels, so it is zeroed first; a view row outside the image stays
  // all index 0.
  std::fill(out.begin(), out.end(), 0);
  RAMIMG *image = m->image;
  const int y = m->yMap.index[r];
  if (y < 0 || y >= image->header.rows) return;
  int c0, c1;
  axisMapRange(&m->xMap, image->header.columns, &c0, &c1);
  const int channels = std::clamp(m->channelCount, 0, 3);
  std::vector<unsigned char> line(static_cast<size_t>(width)), raw(static_cast<size_t>(width));
  // With a palette and a layer, the layer's band is rendered once into raw bytes, which then act
  // as palette indices for every channel.
  if (hasPalette(m) && m->layer > 0)
    renderBandValues(image, y, m->layer - 1, m->xMap.index, c0, c1, width, m->inLow[0], m->inHigh[0], raw.data());
  for (int c = 0; c < channels; c++) {
    if (hasPalette(m) && m->layer > 0) {
      const int component = std::clamp(m->channelBand[c], 0, 2);
      // Each channel takes the palette component named by its channelBand, clamped to 0..2.
      for (int i = 0; i < width; i++) line[i] = m->header.palette[raw[i]][component];
      // With truePalette the raw indices are used instead of the components.
      if (m->truePalette) line = raw;
    } else {
      const int band = m->channelBand[c];
      // A channel without a band adds nothing to the index.
      if (band < 0) continue;
      renderBandValues(image, y, band, m->xMap.index, c0, c1, width, m->inLow[c], m->inHigh[c], line.data());
    }
    // previous keeps each channel's last row for filterLine. first marks a channel's first
    // filtered row and is cleared afterwards, so the stored row is used from then on.
    if (m->filterStrength != 0) {
      filterLine(width, line.data(), previous[c].data(), m->filterStrength, m->filterOverride,
                 first[c] ? 1 : 0, m->filterDir);
      first[c] = false;
    }
    if (m->ditherOn) {
      // Dithering carries error along the row in errors and also receives the row's parity (r &
      // 1).
      ditherLine(width, out.data(), line.data(), m->channelLut[c], m->levelIndex[c],
                 m->ditherError[c], errors[c].data(), m->ditherOn, r & 1);
    } else {
      // Without dithering, the index is the sum of each channel's look-up table entry for its
      // rendered byte.
      for (int i = 0; i < width; i++) out[i] = static_cast<unsigned char>(out[i] + m->channelLut[c][line[i]]);
    }
  }
}

/* One view row of the colour writer: the three displayed channels. */
void colourRow(GimgMaster *m, int r, std::vector<unsigned char> *lines,
               std::vector<unsigned char> *previous, bool *first) {
  const int width = m->xMap.count;
  RAMIMG *image = m->image;
  // The lines are cleared so that view rows outside the image, and channels without a band, come
  // out as 0.
  for (int c = 0; c < 3; c++) std::fill(lines[c].begin(), lines[c].end(), 0);
  const int y = m->yMap.index[r];
  if (y < 0 || y >= image->header.rows) return;
  int c0, c1;
  axisMapRange(&m->xMap, image->header.columns, &c0, &c1);
  for (int c = 0; c < 3; c++) {
    // A layer shows the same band in all three channels, but only in channels that have a band.
    const int band = m->layer > 0 ? m->layer - 1 : m->channelBand[c];
    if (m->channelBand[c] < 0 || band < 0) continue;
    renderBandLine(image, y, band, m->xMap.index, c0, c1, width, nullptr, m->inLow[c], m->inHigh[c],
                   m->channelLut[c], lines[c].data());
  }
  // The grey and colour paths share the same filter state for each channel through this lambda.
  auto filter = [&](int c) {
    filterLine(width, lines[c].data(), previous[c].data(), m->filterStrength, m->filterOverride,
               first[c] ? 1 : 0, m->filterDir);
    first[c] = false;
  };
  // When paletteFlags bit 1 is set and no layer is shown, the channels are averaged into grey:
  // 100, 150 and 200 over three channels give 451/3 = 150, capped at 255. A channelCount of 0
  // skips this step.
  if ((m->paletteFlags & 1) && m->channelCount != 0 && m->layer == 0) {
    for (int i = 0; i < width; i++)
      lines[0][i] = static_cast<unsigned char>(
          std::min((lines[0][i] + lines[1][i] + lines[2][i] + 1) / m->channelCount, 255));
    // Grey is filtered once and then copied, so all three lines stay the same.
    if (m->filterStrength != 0) filter(0);
    lines[1] = lines[0];
    lines[2] = lines[0];
  } else if (m->filterStrength != 0) {
    // Only channels that rendered a band are filtered, or all three with a palette.
    for (int c = 0; c < 3; c++)
      if (m->channelBand[c] >= 0 || hasPalette(m)) filter(c);
  }
}

}  // namespace

/* "dump fileName imgID bits owFlag ?option?": the view as it is shown. */
int gimgDumpCmd(GimgMaster *m, Tcl_Interp *interp, int argc, const char *argv[]) {
  if (argc < 6 || argc > 7) {
    Tcl_ResetResult(interp);
    Tcl_AppendResult(interp, "Usage: ", argv[0], " dump fileName imgID bits owFlag [option]\n", nullptr);
    return TCL_ERROR;
  }
  if (!m->image) return gimgError(interp, "No image is defined.\n");
  int bits, overwrite;
  if (Tcl_GetInt(interp, argv[4], &bits) != TCL_OK || Tcl_GetInt(interp, argv[5], &overwrite) != TCL_OK)
    return TCL_ERROR;
  const char *fileName = argv[2];
  // The image-ID word "TKPHOTO" sends the dump to a Tk photo instead of a file.
  const bool photo = strcmp(argv[3], "TKPHOTO") == 0;
  // An existing file is refused unless owFlag is nonzero; photos skip this check.
  if (!photo && !overwrite && access(fileName, F_OK) == 0)
    return gimgError(interp, "The file already exists.\n");
  if (!m->xMap.index || !m->yMap.index) return gimgError(interp, "No image is defined.\n");

  // A turned view swaps the dump's rows and columns.
  const bool rotated = m->rotate != 0;
  // The header is copied from the master, then made a plain image: no file offsets, an identity
  // map, no transparency.
  ImageHeader h = m->header;
  snprintf(h.path, VESK_PATH_SIZE, "%s", fileName);
  // For example, a 300-column by 200-row view that is turned gives 300 rows and 200 columns.
  h.rows = rotated ? m->xMap.count : m->yMap.count;
  h.columns = rotated ? m->yMap.count : m->xMap.count;
  h.imgid = photo ? IMG_MBSQ : getImgid(argv[3]);
  h.top = h.left = 0;
  h.x0 = h.y0 = 0;
  h.dx = h.dy = 1.0;
  h.offset = 0;
  h.transparent = -1;
  h.volumes = 0;
  h.readerFlag = 0;
  int levels[4] = {0, 0, 0, 0};
  const bool cube = (m->comb[0] == 3 && m->levels[0] == 0) || m->layer > 0;
  switch (bits) {
  // 1, 4 and 8 bits are single-band index images with 2, 16 and 256 levels; 24 bits is three byte
  // bands.
  case 1: h.nbands = 1; h.pixelid = P_1BIT; levels[0] = 2; break;
  case 4: h.nbands = 1; h.pixelid = P_4BITS; levels[0] = 16; break;
  case 8: h.nbands = 1; h.pixelid = P_BYTE; levels[0] = 256; break;
  case 24: h.nbands = 3; h.pixelid = P_BYTE; break;
  default: return gimgError(interp, "Illegal bits.\n");
  }
  h.bits = bits == 24 ? 8 : bits;
  const int id = h.imgid;
  // JPEG is left out here because it never stores a palette (nindices is set to 0 below).
  if ((bits == 4 || bits == 8) && cube && id != IMG_JPEG) {
    levels[0] = 0;
    levels[1] = bits == 4 ? 4 : 8;
    levels[2] = bits == 4 ? 2 : 8;
    levels[3] = bits == 4 ? 2 : 4;
  }
  if (bits == 24) {
    h.nindices = 0;
  } else if (m->layer == 0 || m->ditherOn) {
    // buildColorTable fills the header palette and returns its entry count.
    h.nindices = buildColorTable(&h.palette[0][0], levels[0], levels[1], levels[2], levels[3]);
  }
  // Each target accepts only some depths; DIB accepts all four and drops the palette at 24 bits.
  if (photo) {
    if (bits != 8 && bits != 24) return gimgError(interp, "Illegal bits for TKPHOTO.\n");
  } else if (id == IMG_DIB) {
    if (bits == 24) h.nindices = 0;
  } else if (id == IMG_XBMP) {
    if (bits != 1) return gimgError(interp, "Illegal bits for XBMP file.\n");
  } else if (id == IMG_TIFF) {
    if (bits != 8 && bits != 24) return gimgError(interp, "Illegal bits for TIFF file.\n");
  } else if (id == IMG_GIF87A || id == IMG_GIF89A) {
    if (bits != 1 && bits != 4 && bits != 8) return gimgError(interp, "Illegal bits for GIF file.\n");
  } else if (id == IMG_JPEG) {
    if (bits != 8 && bits != 24) return gimgError(interp, "Illegal bits for JPEG file.\n");
    h.nindices = 0;
  } else {
    return gimgError(interp, "The image ID is not supported.\n");
  }
  if (id == IMG_JPEG) {
    int quality = 90;
    // An unreadable or out-of-range quality falls back to 90.
    if (argc == 7 && (Tcl_GetInt(nullptr, argv[6], &quality) != TCL_OK || quality < 0 || quality > 100))
      quality = 90;
    h.block = quality;
  } else {
    // For other formats, block is the byte count of one output row, rounded up: 4 bits times 101
    // columns is 404 bits, or 51 bytes.
    h.block = (static_cast<int64_t>(getPixelBits(h.pixelid)) * h.columns + 7) / 8;
  }

  RAMIMG *target = nullptr;
  std::string photoName;
  if (photo) {
    // Without an option the photo is named by the fileName word. With one, the name starts empty
    // and is passed to createPhotoRAMImage, and it is later used by the write script and the
    // delete.
    photoName = argc == 6 ? fileName : "";
    target = createPhotoRAMImage(interp, photoName, &h);
    if (!target) return gimgError(interp, "Error in rimg creation.\n");
  }
  /* The file replaces an older one of that name only once the dump is
     written whole (the new image waits beside it until then). */
  const int failures = rasterWriteFailures();
  // Every path after this point must call endPendingImages, and only a success commits.
  const size_t pending = beginPendingImages();
  if (!photo) {
    int err = 0;
    target = openRAMImageNew(&h, nullptr, 1, &err);
    if (!target) {
      // A failed open closes the pending scope without committing anything.
      endPendingImages(pending, false);
      return gimgError(interp, err == VESK_RAMIMG_CREATE_ERROR ? "Error in image creation.\n"
                                                               : "Error in image open.\n");
    }
  }

  /* The palette settings of the dump are in force while it is written. */
  int savedLevels[4];
  // The view's own palette settings are saved so they can be restored once the dump is done.
  memcpy(savedLevels, m->levels, sizeof savedLevels);
  const int savedCount = m->pixelCount, savedFlags = m->paletteFlags;
  if (bits != 24) {
    memcpy(m->levels, levels, sizeof levels);
    m->pixelCount = std::max(h.nindices, 1);
    // The flags follow from the levels: grey {256,0,0,0} gives 1, and {0,8,8,4} gives 2|4|8 = 14.
    m->paletteFlags = (levels[0] != 0 ? 1 : 0) | (levels[1] > 1 ? 2 : 0) | (levels[2] > 1 ? 4 : 0) |
                      (levels[3] > 1 ? 8 : 0);
  } else {
    // At 24 bits only pixelCount changes, and the levels and flags stay the view's own.
    m->pixelCount = 0;
  }
  // The look-up tables are rebuilt so channelLut matches the dump's palette; they are rebuilt
  // again after the restore.
  buildGimgLuts(m, m->funcInForce, m->stdDev);

  const int width = m->xMap.count, viewRows = m->yMap.count;
  const int bands = bits == 24 ? 3 : 1;
  // plane is the byte count of one band in output orientation.
  const size_t plane = static_cast<size_t>(h.rows) * static_cast<size_t>(h.columns);
  std::vector<unsigned char> out;
  try {
    // A failed allocation becomes an empty buffer, reported only after the master's settings are
    // restored.
    out.assign(plane * bands, 0);
  } catch (const std::bad_alloc &) {
    out.clear();
  }
  if (!out.empty()) {
    std::vector<unsigned char> lines[3], previous[3];
    std::vector<signed char> errors[3];
    bool first[3] = {true, true, true};
    for (int c = 0; c < 3; c++) {
      lines[c].assign(static_cast<size_t>(width), 0);
      previous[c].assign(static_cast<size_t>(width), 0);
      errors[c].assign(static_cast<size_t>(width) + 1, 0);
    }
    // DIB files store blue before red, so for files (not photos) the red and blue lines are
    // swapped.
    const bool dib = id == IMG_DIB && !photo;
    for (int r = 0; r < viewRows; r++) {
      if (bits == 24) {
        colourRow(m, r, lines, previous, first);
        if (dib) std::swap(lines[0], lines[2]);
      } else {
        indexRow(m, r, lines[0], errors, previous, first);
        // XBMP output is inverted: a nonzero index becomes 0 and a zero becomes 1.
        if (id == IMG_XBMP && !photo)
          for (auto &v : lines[0]) v = v ? 0 : 1;
      }
      for (int b = 0; b < bands; b++) {
        unsigned char *dst = out.data() + plane * b;
        for (int c = 0; c < width; c++) {
          int orow, ocol;
          // With rotate < 0, view column c goes to output row rows-1-c (column 0 of a 300-column
          // view lands in row 299) and view row r goes to output column r. With rotate > 0, c goes
          // to row c and r goes to column columns-1-r.
          if (m->rotate < 0) {
            orow = h.rows - 1 - c;
            ocol = r;
          } else if (m->rotate > 0) {
            orow = c;
            ocol = h.columns - 1 - r;
          } else {
            orow = r;
            ocol = c;
          }
          dst[static_cast<size_t>(orow) * h.columns + ocol] = lines[b][c];
        }
      }
    }
    // The output is written only after the whole view is built, because each output row of a
    // turned view takes pixels from every view row.
    for (int b = 0; b < bands; b++)
      for (int y = 0; y < h.rows; y++)
        putByteBILData(target, y, 0, h.columns, b, out.data() + plane * b + static_cast<size_t>(y) * h.columns);
  }

  // The restore runs on every path after the settings were changed, so later redraws use the
  // view's own palette.
  memcpy(m->levels, savedLevels, sizeof savedLevels);
  m->pixelCount = savedCount;
  m->paletteFlags = savedFlags;
  buildGimgLuts(m, m->funcInForce, m->stdDev);

  int code = out.empty() ? gimgError(interp, "Error in image creation.\n") : TCL_OK;
  if (code == TCL_OK) Tcl_ResetResult(interp);
  if (photo && code == TCL_OK) {
    copyRAMImageToPhoto(interp, target, photoName.c_str());
    // With an option, the photo is written to a file by Tk's photo "write", using the option words
    // as given.
    if (argc == 7) {
      /* The photo and file names are words of their own; the option is
         the photo writer's words as given. */
      Tcl_Obj *words = Tcl_NewListObj(0, nullptr);
      Tcl_IncrRefCount(words);
      // The names go through a Tcl list so spaces in them survive, while the option is added raw
      // so Tcl splits its words.
      Tcl_ListObjAppendElement(nullptr, words, Tcl_NewStringObj(photoName.c_str(), -1));
      Tcl_ListObjAppendElement(nullptr, words, Tcl_NewStringObj("write", -1));
      /* Tk writes a file beside fileName, renamed over it once written. */
      std::string temporary;
      {
        SaveFile file;
        if (file.open(fileName)) temporary = file.release();
      }
      Tcl_ListObjAppendElement(nullptr, words, Tcl_NewStringObj(temporary.c_str(), -1));
      const std::string script = std::string(Tcl_GetString(words)) + " " + argv[6];
      Tcl_DecrRefCount(words);
      // An empty temporary means the save file could not be opened, so no write is tried.
      int written = temporary.empty() ? TCL_ERROR : Tcl_Eval(interp, script.c_str());
      // The photo is deleted whether or not the write worked.
      Tcl_Eval(interp, ("image delete " + photoName).c_str());
      // The rename happens only after a successful write, so a failed write never replaces an
      // existing file.
      if (written == TCL_OK && rename(temporary.c_str(), fileName) != 0) written = TCL_ERROR;
      // A leftover temporary file is removed whenever the write fails.
      if (written != TCL_OK && !temporary.empty()) unlink(temporary.c_str());
      if (written != TCL_OK) {
        Tcl_ResetResult(interp);
        Tcl_AppendResult(interp, "Error in writing TKPHOTO.\n", nullptr);
        code = written;
      } else {
        Tcl_ResetResult(interp);
      }
    }
  }
  closeRAMImage(target, nullptr);
  // The count is compared after closeRAMImage, so failures counted while closing are included.
  if (code == TCL_OK && rasterWriteFailures() != failures) {
    Tcl_ResetResult(interp);
    Tcl_AppendResult(interp, "Error in writing ", fileName, ".\n", nullptr);
    code = TCL_ERROR;
  }
  // Pending images are committed only on success, and a failed commit turns success into an error.
  if (!endPendingImages(pending, code == TCL_OK) && code == TCL_OK) {
    Tcl_ResetResult(interp);
    Tcl_AppendResult(interp, "Error in writing ", fileName, ".\n", nullptr);
    code = TCL_ERROR;
  }
  return code;
}

}  // namespace vesk
