/*
 * statmodules.cpp --
 *     Three modules of rimage over feature files: "gstat" measures the
 *     mean and covariance of a window of an image (on a grid of sampled
 *     rows and columns, optionally where a mask has a value) and pools
 *     them into a named item of a statistics file; "egv" writes the
 *     eigenvectors of one item; "statinfo" prints a feature file of any
 *     kind.
 */
#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "core/options.h"
#include "core/text.h"
#include "processing/features.h"
#include "processing/rimage.h"
#include "raster/pixels.h"
#include "vesk/meter.h"
#include "vesk/stdio.h"

namespace vesk {
namespace {

/* ---- gstat ---- */

enum {
  // The order of these indices must match the rows of gstatOptions, because parseGstatOptions
  // reads each value as o[GS_x].value; GS_OPTION_COUNT is the number of options.
  GS_IN, GS_OUT, GS_STAT, GS_MASK, GS_SR, GS_SC, GS_R, GS_C, GS_B, GS_DX, GS_DY, GS_MASKID,
  GS_OPTION_COUNT
};

// Each row sits at the position of its GS_ index, and the closing null row ends the table.
const ModuleOption gstatOptions[] = {
    {"-in", nullptr}, {"-out", nullptr}, {"-stat", nullptr}, {"-mask", nullptr},
    {"-sr", nullptr}, {"-sc", nullptr},  {"-r", nullptr},    {"-c", nullptr},
    {"-b", nullptr},  {"-dx", nullptr},  {"-dy", nullptr},   {"-maskid", nullptr},
    {nullptr, nullptr},
};
// Fails the build when an option row is added or dropped without its enum entry, or the other way
// round.
static_assert(sizeof gstatOptions / sizeof gstatOptions[0] == GS_OPTION_COUNT + 1,
              "one row per option and the end row");

// Printed line by line after the Usage line when gstat is called with no arguments.
const char *const gstatUsage[] = {
    "where IN   name of the image\n",
    "      OUT  name of the output stat file\n",
    "      MASK name of the mask image file\n",
    "      STAT name of the statistics\n",
    "      SR   start row\n",
    "      SC   start column\n",
    "      R    rows\n",
    "      C    columns\n",
    "      B    image bands\n",
    "      DX   increment of rows\n",
    "      DY   increment of columns\n",
    "      MASKID id of the mask value (default:1)\n",
};

/* Pixels merged into the running averages at a time. */
constexpr int kGstatBatch = 16384;

// Parsed gstat settings and the images they opened; the destructor closes whichever images are
// open, so every early return from parsing or running leaves nothing open.
struct GstatWork {
  RAMIMG *image = nullptr;
  RAMIMG *mask = nullptr;
  // A sampled pixel counts only where its mask byte equals this value.
  long maskValue = 1;
  // sr and sc give the window's start, r and c its size after clamping; dx steps through the
  // columns of a row, dy through the rows, and parsing keeps both at least 1.
  int sr = 0, sc = 0, r = 0, c = 0, dx = 1, dy = 1;
  // Zero-based image bands to measure; replaced by the file's own bands when the statistics file
  // already exists.
  std::vector<int> bands;
  std::string name, out;
  ~GstatWork() {
    if (image) closeRAMImage(image, nullptr);
    if (mask) closeRAMImage(mask, nullptr);
  }
};

// Returns 1 with the image, and the mask if one is given, open; returns 0 after a message, and
// whatever was opened is closed by GstatWork's destructor.
int parseGstatOptions(GstatWork *w, int argc, const char **argv) {
  // A copy of the table, so matchOptions can fill in the values without writing to the const
  // template.
  ModuleOption o[GS_OPTION_COUNT + 1];
  std::copy(std::begin(gstatOptions), std::end(gstatOptions), o);
  int unmatched = matchOptions(o, argc, argv);
  if (unmatched > 0) {
    vesk_fprintf(stderr, "Error: %d unknown param(s).\n", unmatched);
    return 0;
  }
  int err = 0;
  if (!o[GS_IN].value) {
    vesk_fprintf(stderr, "Image file missing.\n");
    return 0;
  }
  w->image = openRAMImage(o[GS_IN].value, o[GS_IN].value, nullptr, nullptr, &err);
  if (!w->image) {
    vesk_fprintf(stderr, "Error in open %s.\n", o[GS_IN].value);
    printRAMImageError(err);
    return 0;
  }
  const ImageHeader &h = w->image->header;
  // atol gives 0 for text that is not a number, so such a value selects mask bytes of 0.
  if (o[GS_MASKID].value) w->maskValue = atol(o[GS_MASKID].value);
  if (o[GS_MASK].value) {
    w->mask = openRAMImage(o[GS_MASK].value, o[GS_MASK].value, nullptr, nullptr, &err);
    if (!w->mask) {
      vesk_fprintf(stderr, "Error in open %s.\n", o[GS_MASK].value);
      printRAMImageError(err);
      return 0;
    }
    // The mask must match the image's size, because row y and the same columns are read from both.
    if (w->mask->header.rows != h.rows || w->mask->header.columns != h.columns) {
      vesk_fprintf(stderr, "Error: inconsistent row or/and columns between mask and data.\n");
      return 0;
    }
  }
  if (!o[GS_STAT].value) {
    vesk_fprintf(stderr, "Stat name missing.\n");
    return 0;
  }
  if (!o[GS_OUT].value) {
    vesk_fprintf(stderr, "Output stat file missing.\n");
    return 0;
  }
  w->name = o[GS_STAT].value;
  w->out = o[GS_OUT].value;
  // Only the source side of each band pair is kept; the destination list is parsed and then
  // dropped.
  if (o[GS_B].value) {
    std::vector<int> source(kMaxBandPairs), dest(kMaxBandPairs);
    int pairs = parseBandList(h.nbands, h.nbands, source.data(), dest.data(), o[GS_B].value);
    if (pairs <= 0) return 0;
    w->bands.assign(source.begin(), source.begin() + pairs);
  } else {
    // Without -b every band is measured, in order.
    for (int b = 0; b < h.nbands; b++) w->bands.push_back(b);
  }
  w->r = o[GS_R].value ? static_cast<int>(atol(o[GS_R].value)) : h.rows;
  w->c = o[GS_C].value ? static_cast<int>(atol(o[GS_C].value)) : h.columns;
  w->sr = o[GS_SR].value ? static_cast<int>(atol(o[GS_SR].value)) : 0;
  w->sc = o[GS_SC].value ? static_cast<int>(atol(o[GS_SC].value)) : 0;
  // The start is checked before the window is clamped, so the clamp ranges below are never empty.
  if (w->sr < 0 || w->sr > h.rows - 1) {
    vesk_fprintf(stderr, "start row out of range.\n");
    return 0;
  }
  if (w->sc < 0 || w->sc > h.columns - 1) {
    vesk_fprintf(stderr, "start column out of range.\n");
    return 0;
  }
  // Cuts the window to the image, for example with 100 rows, sr 90 and r 50 it gives 10 rows; a
  // negative r becomes 0, so no row is read.
  w->r = std::clamp(w->r, 0, h.rows - w->sr);
  w->c = std::clamp(w->c, 0, h.columns - w->sc);
  /* Steps below 1 would never advance. */
  w->dx = std::max(1, o[GS_DX].value ? static_cast<int>(atol(o[GS_DX].value)) : 1);
  w->dy = std::max(1, o[GS_DY].value ? static_cast<int>(atol(o[GS_DY].value)) : 1);
  return 1;
}

/* The statistics file to update: the existing one, or a new one-item set. */
FeatureSet *gstatTarget(GstatWork *w, int *index) {
  // With no existing statistics file the set is built from scratch below; otherwise the new pixels
  // are pooled into the file's items.
  FeatureSet *set = getFeature(w->out.c_str(), kStatTag);
  const int nbands = w->image->header.nbands;
  if (set) {
    // The count that getFeatureInfo returns for 4 sizes the file's band list.
    const int n = getFeatureInfo(set, 4);
    std::vector<int> bands(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) {
      bands[i] = getFeatureBand(set, i);
      // Each of the file's bands must exist in the image, because its item is pooled over those
      // bands.
      if (bands[i] < 0 || bands[i] >= nbands) {
        vesk_fprintf(stderr, "Band %d of %s is not in the image.\n", bands[i] + 1, w->out.c_str());
        freeFeature(set);
        return nullptr;
      }
    }
    // An existing file dictates the bands, so -b has no effect then.
    w->bands = bands;
    *index = findStatItem(set, w->name.c_str());
    // Adds an item when the name is new; it becomes the last item, at one less than the item count
    // getFeatureInfo returns for 1.
    if (*index < 0) {
      FeatureSet *grown = addFeature(set, nullptr);
      if (!grown) {
        freeFeature(set);
        return nullptr;
      }
      set = grown;
      *index = getFeatureInfo(set, 1) - 1;
    }
    return set;
  }
  // A new set holds one item sized for the chosen bands.
  const int n = static_cast<int>(w->bands.size());
  // Zero-filled, so the source path, cut to kStatSourceSize - 1 bytes, always ends with a zero
  // byte.
  std::vector<unsigned char> extra(kStatExtraSize, 0);
  const std::string &path = w->image->header.path[0] ? w->image->header.path : w->image->tag;
  memcpy(extra.data(), path.data(), std::min<size_t>(path.size(), kStatSourceSize - 1));
  // The note goes right after the source field.
  const char *note = "Created by GSTATS";
  memcpy(extra.data() + kStatSourceSize, note, strlen(note));
  set = newFeature(kStatTag, w->bands.data(), n, statItemSize(n), 1, extra.data(), kStatExtraSize);
  *index = 0;
  return set;
}

/*
 * runGstat --
 *     Reads the sampled window row by row (in floats, in doubles for LONG
 *     and ULONG images), merges the sums into running averages every
 *     16384 pixels, pools the result into the item and writes the file.
 * Results: 1; 0 when the file cannot be read or written.
 */
int runGstat(GstatWork *w) {
  // Name, sequence and a time note are written into the item before any pixel is read, so a new
  // item has its name even if no pixel is merged.
  int index = 0;
  FeatureSet *set = gstatTarget(w, &index);
  if (!set) return 0;
  StatItem item;
  readStatItem(set, index, &item);
  item.sequence = index;
  item.name = w->name;
  time_t now = time(nullptr);
  char stamp[32] = {0};
  ctime_r(&now, stamp);
  // ctime_r writes 24 characters followed by a newline; keeping at most 24 drops the newline.
  item.note = std::string(stamp, strnlen(stamp, 24));
  writeStatItem(set, index, item);

  const int n = static_cast<int>(w->bands.size());
  // Sampled columns per row, rounded up: with c 10 and dx 3 they are 0, 3, 6 and 9, so l is 4.
  const int l = (w->c + w->dx - 1) / w->dx;
  // A symmetric n by n matrix stored as a triangle: n(n+1)/2 values, for example 10 for 4 bands.
  const size_t packed = static_cast<size_t>(n) * (n + 1) / 2;
  /* LONG and ULONG samples are read as doubles, which hold them. */
  const bool wide = wideSamples(w->image->header.pixelid);
  // Only one of the two buffers gets room, l pixels of n values each.
  std::vector<float> pixels(wide ? 0 : static_cast<size_t>(l) * n);
  std::vector<double> widePixels(wide ? static_cast<size_t>(l) * n : 0);
  // means and moments hold the merged totals; sums and cross hold the current batch.
  std::vector<double> means(static_cast<size_t>(n)), moments(packed), sums(static_cast<size_t>(n)),
      cross(packed);
  // One full window row of mask bytes, indexed by j * dx for sampled column j.
  std::vector<unsigned char> maskRow(static_cast<size_t>(w->c));
  /* The sampled pixels of row y (those of the mask value, moved to the
     front) added to the batch sums: how many, or -1 when the mask has
     none in the row. */
  auto addRow = [&](auto *samples, int y) {
    int k = l;
    if (w->mask) {
      // The mask's first band is read for row y.
      getByteBILData(w->mask, y, w->sc, w->c, 0, maskRow.data());
      bool any = false;
      // The mask is checked before the image read, so a row with no pixel of the mask value costs
      // no image read.
      for (int j = 0; j < l && !any; j++) any = maskRow[static_cast<size_t>(j) * w->dx] == w->maskValue;
      if (!any) return -1;
      getBIPValues(w->image, y, w->sc, w->c, w->dx, n, w->bands.data(), samples);
      k = 0;
      // Moves the masked pixels to the front in order; k never exceeds j, so no pixel is
      // overwritten before it is copied. Mask 0,1,1 moves pixels 1 and 2 to slots 0 and 1 and
      // gives k 2.
      for (int j = 0; j < l; j++) {
        if (maskRow[static_cast<size_t>(j) * w->dx] != w->maskValue) continue;
        if (k != j)
          std::copy_n(&samples[static_cast<size_t>(j) * n], n, &samples[static_cast<size_t>(k) * n]);
        k++;
      }
    } else {
      getBIPValues(w->image, y, w->sc, w->c, w->dx, n, w->bands.data(), samples);
    }
    // Only the first k pixels reach the batch sums.
    accumulateStatSums(cross.data(), sums.data(), n, samples, k);
    return k;
  };
  // running counts the pixels already merged, batch those in sums and cross.
  int running = 0, batch = 0;
  float threshold = 0.05f;
  for (int y = w->sr; y < w->sr + w->r; y += w->dy) {
    const int k = wide ? addRow(widePixels.data(), y) : addRow(pixels.data(), y);
    if (k < 0) continue;
    batch += k;
    // Each merge hands its sums to mergeStatSums, which returns the new running count; the sums
    // are then cleared so no pixel is counted twice.
    if (batch > kGstatBatch) {
      running = mergeStatSums(running, n, moments.data(), means.data(), cross.data(), sums.data(), batch);
      batch = 0;
      std::fill(sums.begin(), sums.end(), 0.0);
      std::fill(cross.begin(), cross.end(), 0.0);
    }
    // Share of window rows passed: with sr 0 and r 200, row 9 gives 0.05 and reaches the first
    // threshold.
    const float fraction = static_cast<float>(y - w->sr + 1) / static_cast<float>(w->r);
    if (fraction >= threshold) {
      meterSet("gstats", threshold);
      threshold += meterInc();
    }
  }
  // Merges the last, partial batch, which may hold no pixels.
  running = mergeStatSums(running, n, moments.data(), means.data(), cross.data(), sums.data(), batch);
  meterSet("gstats", 1.0f);
  int result = 1;
  // With no pixel sampled, for example when the mask never has the value, nothing is written and
  // the result stays 1.
  if (running > 0) {
    subtractMeanProduct(moments.data(), means.data(), n);
    mergeStatItem(set, index, moments.data(), means.data(), running);
    result = putFeature(w->out.c_str(), set);
  }
  // The set is freed whether or not it was written.
  freeFeature(set);
  meterReset();
  return result;
}

/* ---- egv ---- */

enum { EG_IN, EG_OUT, EG_STAT, EG_ID, EG_NEGVS, EG_O, EG_ITER, EG_ERR, EG_OPTION_COUNT };

// Rows are in EG_ order; parseEgvOptions reads them by those indices.
const ModuleOption egvOptions[] = {
    {"-in", nullptr},    {"-out", nullptr}, {"-stat", nullptr}, {"-id", nullptr},
    {"-negvs", nullptr}, {"-o", nullptr},   {"-iter", nullptr}, {"-err", nullptr},
    {nullptr, nullptr},
};
static_assert(sizeof egvOptions / sizeof egvOptions[0] == EG_OPTION_COUNT + 1,
              "one row per option and the end row");

// Printed after the Usage line when egv is called with no arguments.
const char *const egvUsage[] = {
    "where IN    name of the input stat file\n",
    "      OUT   name of the output eigen vector file\n",
    "      STAT  name of the stat\n",
    "      ID    id number of the stat\n",
    "      NEGVS number of eigen vectors\n",
    "      OPT   NORM or NONNORM (def:NONORM)\n",
    "      ITER  iteration number (def:512)\n",
    "      ERR   error of convergence (def:0.0000000001)\n",
};

// set is the loaded statistics file, freed by the destructor; pairs is the number of eigenvectors
// asked for, index the item, and iterations and tolerance go to calcAllEV.
struct EgvWork {
  FeatureSet *set = nullptr;
  std::string in, out;
  int pairs = 0, index = 0, normalize = 0, iterations = 512;
  float tolerance = 1e-10f;
  ~EgvWork() {
    if (set) freeFeature(set);
  }
};

int parseEgvOptions(EgvWork *w, int argc, const char **argv) {
  ModuleOption o[EG_OPTION_COUNT + 1];
  std::copy(std::begin(egvOptions), std::end(egvOptions), o);
  int unmatched = matchOptions(o, argc, argv);
  if (unmatched > 0) {
    vesk_fprintf(stderr, "Error: %d unknown param(s).\n", unmatched);
    return 0;
  }
  // Read without checks; atol and atof give 0 for text that is not a number.
  w->iterations = o[EG_ITER].value ? static_cast<int>(atol(o[EG_ITER].value)) : 512;
  w->tolerance = o[EG_ERR].value ? static_cast<float>(atof(o[EG_ERR].value)) : 1e-10f;
  if (!o[EG_IN].value) {
    vesk_fprintf(stderr, "Input stat file missing!\n");
    return 0;
  }
  // Only a statistics file is accepted as input.
  w->set = getFeature(o[EG_IN].value, kStatTag);
  if (!w->set) {
    vesk_fprintf(stderr, "Fail to get feature file: %s\n", o[EG_IN].value);
    return 0;
  }
  w->in = o[EG_IN].value;
  FeatureSet *set = w->set;
  // Prints and returns 0; the set stays in w, where the destructor frees it.
  auto fail = [&](const char *message) {
    vesk_fprintf(stderr, "%s", message);
    return 0;
  };
  if (!o[EG_OUT].value) return fail("output eigen vector file missing!\n");
  w->out = o[EG_OUT].value;
  const int n = getFeatureInfo(set, 4);
  w->pairs = n;
  // A negative count is refused and a larger one is capped: with 6 bands, asking for 10 gives 6. A
  // count of 0 passes.
  if (o[EG_NEGVS].value) {
    long asked = atol(o[EG_NEGVS].value);
    if (asked < 0) return fail(fmt("Invalid number of eigen vectors: %s\n", o[EG_NEGVS].value));
    w->pairs = static_cast<int>(std::min<long>(asked, n));
  }
  const int count = getFeatureInfo(set, 1);
  // A zero-based -id wins over -stat and must be below the item count.
  if (o[EG_ID].value) {
    long id = atol(o[EG_ID].value);
    if (id < 0 || id >= count) return fail(fmt("Invalid statID %s\n", o[EG_ID].value));
    w->index = static_cast<int>(id);
  } else if (o[EG_STAT].value) {
    w->index = findStatItem(set, o[EG_STAT].value);
    if (w->index < 0) return fail(fmt("Couldn't find stat: %s\n", o[EG_STAT].value));
  } else if (count < 1) {
    return fail(fmt("Invalid statID %s\n", "0"));
  }
  // Compared without regard to case; without -o the vectors are not normalized.
  if (const char *word = o[EG_O].value) {
    if (compareNoCase(word, "NORM") == 0) w->normalize = 1;
    else if (compareNoCase(word, "NONNORM") == 0) w->normalize = 0;
    else return fail(fmt("Undefined option: %s\n", word));
  }
  return 1;
}

int runEgv(EgvWork *w) {
  StatItem item;
  // The item is read only for its name, which goes into the source text.
  readStatItem(w->set, w->index, &item);
  FeatureSet *eigen =
      calcAllEV(w->pairs, w->set, w->normalize, w->index, w->tolerance, w->iterations);
  if (!eigen) return 0;
  // The eigen file's extra block is zeroed and filled with the input path, item name and index,
  // for example "stats water 2", cut to kEigenSourceSize - 1 bytes so a zero byte follows.
  unsigned char *extra = getFeatureExtra(eigen);
  std::string source = fmt("%s %s %d", w->in.c_str(), item.name.c_str(), w->index);
  memset(extra, 0, kEigenSourceSize);
  memcpy(extra, source.data(), std::min<size_t>(source.size(), kEigenSourceSize - 1));
  // The eigen set is freed whether or not putFeature succeeded.
  const int written = putFeature(w->out.c_str(), eigen);
  freeFeature(eigen);
  return written;
}

/* ---- statinfo ---- */

enum { SI_IN, SI_STAT, SI_INV, SI_INFO, SI_OPTION_COUNT };

// Rows are in SI_ order, read by those indices.
const ModuleOption statinfoOptions[] = {
    {"-in", nullptr}, {"-stat", nullptr}, {"-inv", nullptr}, {"-info", nullptr}, {nullptr, nullptr},
};
static_assert(sizeof statinfoOptions / sizeof statinfoOptions[0] == SI_OPTION_COUNT + 1,
              "one row per option and the end row");

const char *const statinfoUsage[] = {
    "where IN      name of the feature file\n",
    "      STAT    name of the feature\n",
    "      INV     flag of inverting: Y or N (def: N)\n",
    "      INFO    flag of stat info (MEAN|STD|COV|COR, ALL) (def: MEAN)\n",
};

/* One statistics item printed, its covariance first inverted when asked. */
void statinfoItem(FeatureSet *set, int index, bool invert, int flags) {
  // A failed inversion is reported, and the item is still printed.
  if (invert) {
    double det = 0;
    if (invertStatCov(set, index, &det)) vesk_printf("Det: %13.7e\n", det);
    else vesk_printf("feature %d can not be inverted!\n", index);
  }
  printStatItem(set, index, flags);
}

// flags is a bit mask built from -info (MEAN 1, STD 2, COV 4, COR 8), and kind is the value
// getFeatureInfo returns for 5, which picks the printing.
struct StatinfoWork {
  FeatureSet *set = nullptr;
  int flags = 1;
  bool invert = false;
  int kind = 0;
  bool named = false;  /* -stat given */
  std::string stat;
  ~StatinfoWork() {
    if (set) freeFeature(set);
  }
};

int parseStatinfoOptions(StatinfoWork *w, int argc, const char **argv) {
  ModuleOption o[SI_OPTION_COUNT + 1];
  std::copy(std::begin(statinfoOptions), std::end(statinfoOptions), o);
  int unmatched = matchOptions(o, argc, argv);
  if (unmatched > 0) {
    vesk_fprintf(stderr, "Error: %d unknown param(s).\n", unmatched);
    return 0;
  }
  int &flags = w->flags;
  bool &invert = w->invert;
  if (!o[SI_IN].value) {
    vesk_fprintf(stderr, "Statistical file name missing.\n");
    return 0;
  }
  // A null tag lets a feature file of any kind load.
  w->set = getFeature(o[SI_IN].value, nullptr);
  if (!w->set) {
    vesk_fprintf(stderr, "Error in get features\n");
    return 0;
  }
  if (const char *text = o[SI_INFO].value) {
    // Words in the -info text are separated by |, comma, semicolon or colon, and their bits are
    // added up: "MEAN|COV" gives 5; empty words, as in "MEAN,,COV", are skipped.
    flags = 0;
    std::string words(text);
    size_t at = 0;
    // The loop ends at the last word, where no separator is left.
    while (at <= words.size()) {
      size_t end = words.find_first_of("|,;:", at);
      std::string word = words.substr(at, end == std::string::npos ? std::string::npos : end - at);
      if (!word.empty()) {
        if (compareNoCase(word.c_str(), "MEAN") == 0) flags += 1;
        else if (compareNoCase(word.c_str(), "STD") == 0) flags += 2;
        else if (compareNoCase(word.c_str(), "COV") == 0) flags += 4;
        else if (compareNoCase(word.c_str(), "COR") == 0) flags += 8;
        else if (compareNoCase(word.c_str(), "ALL") == 0) flags = 15;
        else if (compareNoCase(word.c_str(), "DEF") == 0) flags = 1;
        else {
          vesk_fprintf(stderr, "Unknown option for -info\n");
          return 0;
        }
      }
      if (end == std::string::npos) break;
      at = end + 1;
    }
  }
  // Y also sets flags to 15, whatever -info held; a word other than Y or N changes nothing.
  if (const char *word = o[SI_INV].value) {
    if (compareNoCase(word, "N") == 0) {
      invert = false;
    } else if (compareNoCase(word, "Y") == 0) {
      invert = true;
      flags = 15;
    }
  }
  w->kind = getFeatureInfo(w->set, 5);
  if (o[SI_STAT].value) {
    w->named = true;
    w->stat = o[SI_STAT].value;
  }
  return 1;
}

int runStatinfo(StatinfoWork *w) {
  FeatureSet *set = w->set;
  const int flags = w->flags;
  const bool invert = w->invert;
  int result = 1;
  // Kinds other than these three print nothing and still return 1.
  switch (w->kind) {
  case FEATURE_STAT:
    printStatSource(set);
    printFeatureBands(set);
    // A named item prints only that item, otherwise every item is printed; source and bands come
    // first in both cases.
    if (w->named) {
      int index = findStatItem(set, w->stat.c_str());
      if (index < 0) {
        // A missing name makes the module return 0 after the header has been printed.
        vesk_fprintf(stderr, "Can't find the stat: %s", w->stat.c_str());
        result = 0;
      } else {
        statinfoItem(set, index, invert, flags);
      }
    } else {
      for (int i = 0; i < getFeatureInfo(set, 1); i++) statinfoItem(set, i, invert, flags);
    }
    break;
  case FEATURE_EIGEN:
    printEigenInfo(set);
    printFeatureBands(set);
    // Any -info bit selects the first way of printing the vectors, and only a zero mask selects
    // the other.
    printEigenVectors(set, flags != 0);
    break;
  case FEATURE_ISO:
    vesk_printf("ISO INFO - ");
    printIsoInfo(set);
    // Bits 1 and 2 of flags select isoPrint modes 0 and 1.
    if (flags & 1) isoPrint(set, 0);
    if (flags & 2) isoPrint(set, 1);
    break;
  default:
    break;
  }
  return result;
}

}  // namespace

/* gstatModule -- "rimage gstat -in IN -out OUT -stat STAT ...". */
int gstatModule(const char *prog, int argc, const char **argv) {
  // With no arguments, prints the usage and returns 2, the code separate from failure (0) and
  // success (1).
  if (argc == 0) {
    vesk_printf("Usage: %s -in IN -out OUT -mask MASK -stat STAT -sr SR -sc SC -r R -c C -b B "
                "-dx DX -dy DY -maskid MASKID\n",
                prog);
    for (const char *line : gstatUsage) vesk_printf("%s", line);
    return 2;
  }
  // The work record's destructor closes the images after the run or a failed parse.
  GstatWork work;
  if (!parseGstatOptions(&work, argc, argv)) return 0;
  return runGstat(&work);
}

/* egvModule -- "rimage egv -in IN -out OUT ...". */
int egvModule(const char *prog, int argc, const char **argv) {
  if (argc == 0) {
    vesk_printf("Usage: %s -in IN -out OUT -stat STAT -id ID -negvs NEGVS -o OPT -iter ITER -err ERR\n",
                prog);
    for (const char *line : egvUsage) vesk_printf("%s", line);
    return 2;
  }
  // The destructor frees the statistics set on every path.
  EgvWork work;
  if (!parseEgvOptions(&work, argc, argv)) return 0;
  return runEgv(&work);
}

/* statinfoModule -- "rimage statinfo -in IN ...". */
int statinfoModule(const char *prog, int argc, const char **argv) {
  if (argc == 0) {
    vesk_printf("Usage: %s -in IN -stat STAT -inv INV -info INFO\n", prog);
    for (const char *line : statinfoUsage) vesk_printf("%s", line);
    return 2;
  }
  // The loaded feature file is freed by the destructor when the module returns.
  StatinfoWork work;
  if (!parseStatinfoOptions(&work, argc, argv)) return 0;
  return runStatinfo(&work);
}

}  // namespace vesk
