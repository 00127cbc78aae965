/*
 * command.cpp --
 *     The widget command of a gcanvas: the subcommand dispatch, the tag
 *     search with tag expressions, the search commands of "find" and
 *     "addtag", item creation and deletion, restacking, boxes in four
 *     coordinate systems and the measures.
 */
#include <ctype.h>
#include <errno.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "canvas/gcanvas.h"
#include "canvas/textitem.h"
#include "core/lazylib.h"
#include "vector/shapeobj.h"

namespace vesk {


namespace {

// How tagSearchScan classifies a tagOrId. SEARCH_NONE is used for an empty string and for an
// expression that failed to compile, and it matches no item.
enum SearchKind { SEARCH_NONE = 0, SEARCH_ID = 1, SEARCH_ALL = 2, SEARCH_TAG = 3, SEARCH_EXPR = 4 };

// The state of one walk over the items that match a tagOrId. lastPtr is the item just below
// currentPtr. tagSearchNext resumes from lastPtr->nextPtr, so the walk still finds its place when
// currentPtr has been unlinked since the last step.
struct TagSearch {
  GcanvasRecord *canvas = nullptr;
  // Nonzero once the walk can yield nothing more. It is set at once for an id search because an id
  // names at most one item.
  int searchOver = 0;
  int type = SEARCH_NONE;
  unsigned long id = 0;
  std::string string;
  // Read cursor of tagSearchScanExpr into string; the recursive calls for parentheses share it.
  size_t stringIndex = 0;
  // The Uid of the whole tagOrId string. For an expression it also serves as the key in expr.uid.
  Tk_Uid tag = nullptr;
  TagExpr expr;
  GcanvasItem *lastPtr = nullptr;
  GcanvasItem *currentPtr = nullptr;
};

/* Compiles the tag expression from searchPtr->stringIndex on. */
int tagSearchScanExpr(Tcl_Interp *interp, TagSearch *s, TagExpr *expr) {
  // Recursive descent into a flat Uid list. An operand is tagValUid or negTagValUid followed by
  // the tag's own Uid, or parenUid or negParenUid followed by a subexpression closed by
  // endParenUid. Between operands sit andUid, orUid or xorUid. For example, "a && !(b||c)"
  // compiles to tagVal a, and, negParen, tagVal b, or, tagVal c, endParen.
  const TagUids &u = tagUids();
  // 1 means an operand is expected, 2 means an operand is expected after one '!', and 0 means an
  // operator or ')' is expected.
  int lookingForTag = 1;
  bool foundTag = false;
  const std::string &str = s->string;
  size_t length = str.size();
  // Reads past the end as '\0', so the one-character lookaheads for "&&", "||" and backslash
  // escapes never index out of range.
  auto at = [&](size_t i) { return i < length ? str[i] : '\0'; };
  auto fail = [&](const char *message) {
    Tcl_ResetResult(interp);
    Tcl_AppendResult(interp, message, nullptr);
    return TCL_ERROR;
  };
  while (s->stringIndex < length) {
    char c = str[s->stringIndex++];
    if (lookingForTag) {
      switch (c) {
      case ' ': case '\t': case '\n': case '\r':
        break;
      case '!':
        // A second '!' in a row is refused rather than cancelled out.
        if (lookingForTag > 1) return fail("Too many '!' in tag search expression");
        lookingForTag++;
        // Cleared so that an expression ending right after '!' is reported as a missing tag.
        foundTag = false;
        break;
      case '(':
        expr->uids.push_back(lookingForTag > 1 ? u.negParenUid : u.parenUid);
        // The recursive call returns after consuming the matching ')', and the scan then continues
        // with the operator that follows it.
        if (tagSearchScanExpr(interp, s, expr) != TCL_OK) return TCL_ERROR;
        lookingForTag = 0;
        foundTag = true;
        break;
      case '"': {
        expr->uids.push_back(lookingForTag > 1 ? u.negTagValUid : u.tagValUid);
        std::string tag;
        bool endQuote = false;
        while (s->stringIndex < length) {
          c = str[s->stringIndex++];
          // A backslash takes the next character literally, so \" puts a quote into the tag. A
          // trailing backslash consumes past the end, which leaves endQuote false.
          if (c == '\\') c = at(s->stringIndex++);
          if (c == '"') {
            endQuote = true;
            break;
          }
          tag += c;
        }
        if (!endQuote) return fail("Missing endquote in tag search expression");
        if (tag.empty()) return fail("Null quoted tag string in tag search expression");
        expr->uids.push_back(Tk_GetUid(tag.c_str()));
        lookingForTag = 0;
        foundTag = true;
        break;
      }
      case '&': case '|': case '^': case ')':
        return fail("Unexpected operator in tag search expression");
      default: {
        expr->uids.push_back(lookingForTag > 1 ? u.negTagValUid : u.tagValUid);
        std::string tag(1, c);
        // An unquoted tag runs up to the next operator, parenthesis or quote character. Embedded
        // blanks belong to the tag, and only trailing blanks are trimmed below, so "a b && c"
        // yields the tag "a b".
        while (s->stringIndex < length) {
          c = str[s->stringIndex];
          if (c == '!' || c == '&' || c == '|' || c == '^' || c == '(' || c == ')' || c == '"')
            break;
          tag += c;
          s->stringIndex++;
        }
        while (!tag.empty() && strchr(" \t\n\r", tag.back())) tag.pop_back();
        expr->uids.push_back(Tk_GetUid(tag.c_str()));
        lookingForTag = 0;
        foundTag = true;
        break;
      }
      }
    } else {
      switch (c) {
      case ' ': case '\t': case '\n': case '\r':
        break;
      case '&':
        // The post-increment consumes the second character of "&&"; any other character there is
        // an error.
        if (at(s->stringIndex++) != '&') return fail("Singleton '&' in tag search expression");
        expr->uids.push_back(u.andUid);
        lookingForTag = 1;
        break;
      case '|':
        if (at(s->stringIndex++) != '|') return fail("Singleton '|' in tag search expression");
        expr->uids.push_back(u.orUid);
        lookingForTag = 1;
        break;
      case '^':
        expr->uids.push_back(u.xorUid);
        lookingForTag = 1;
        break;
      case ')':
        expr->uids.push_back(u.endParenUid);
        // Closes this recursion level. The endParenUid pushed above is what tagExprEval uses to
        // return from a subexpression.
        goto done;
      default:
        return fail("Invalid boolean operator in tag search expression");
      }
    }
  }
done:
  // Succeeds only if at least one operand was read and the text did not end after an operator. "a
  // &&" and "!" both fail here.
  if (foundTag && !lookingForTag) return TCL_OK;
  return fail("Missing tag in tag search expression");
}

// A linear scan works because Tk_GetUid gives equal strings the same pointer, so a pointer
// comparison is a string comparison.
bool itemHasTag(GcanvasItem *item, Tk_Uid uid) {
  for (int i = 0; i < item->numTags; i++)
    if (item->tagPtr[i] == uid) return true;
  return false;
}

}  // namespace

/*
 * tagExprEval --
 *     Whether an item's tags satisfy a compiled expression: left to right,
 *     no precedence, short-circuit over the rest of a (sub)expression.
 */
int tagExprEval(TagExpr *expr, GcanvasItem *item) {
  // expr->index is a cursor shared with the recursive calls. Callers must reset it to 0 before
  // each evaluation, as matchesSearch does.
  const TagUids &u = tagUids();
  // negate is toggled rather than set, so an xor and a '!' combine. For "a ^ !b" with a true, xor
  // sets negate to 1 and '!' flips it back to 0, so the result is just b's presence, which equals
  // a xor !b.
  int lookingForTag = 1, negate = 0, result = 0;
  int length = static_cast<int>(expr->uids.size());
  while (expr->index < length) {
    Tk_Uid uid = expr->uids[expr->index++];
    if (lookingForTag) {
      if (uid == u.tagValUid) {
        // The Uid after tagValUid is the tag itself, and the cursor steps over it.
        result = itemHasTag(item, expr->uids[expr->index++]);
      } else if (uid == u.negTagValUid) {
        negate = !negate;
        result = itemHasTag(item, expr->uids[expr->index++]);
      } else if (uid == u.parenUid) {
        result = tagExprEval(expr, item);
      } else if (uid == u.negParenUid) {
        negate = !negate;
        result = tagExprEval(expr, item);
      }
      if (negate) {
        result = !result;
        negate = 0;
      }
      lookingForTag = 0;
    } else {
      // An && with a false left side or an || with a true left side ends this whole level. For "a
      // || b && c" with a true and c false, the result is true. The loop skips operand tags,
      // counts nested opening parentheses and stops after the endParenUid that closes the current
      // level, so the caller resumes just past it.
      if ((uid == u.andUid && !result) || (uid == u.orUid && result)) {
        int depth = 0;
        while (expr->index < length) {
          uid = expr->uids[expr->index++];
          if (uid == u.tagValUid || uid == u.negTagValUid) {
            expr->index++;
            continue;
          }
          if (uid == u.parenUid || uid == u.negParenUid) {
            depth++;
            continue;
          }
          if (uid == u.endParenUid && --depth < 0) break;
        }
        return result;
      } else if (uid == u.xorUid) {
        // The next operand is inverted exactly when the left side is true, which gives exclusive
        // or.
        negate = result;
      } else if (uid == u.endParenUid) {
        // End of a subexpression. The recursive caller treats the returned value as one operand.
        return result;
      }
      lookingForTag = 1;
    }
  }
  return result;
}

// Deletes every TagExpr kept on the canvas's bindTagExprs list, one node at a time, and leaves the
// list head null.
void freeTagExprs(GcanvasRecord *canvas) {
  while (canvas->bindTagExprs) {
    TagExpr *next = canvas->bindTagExprs->next;
    delete canvas->bindTagExprs;
    canvas->bindTagExprs = next;
  }
}

namespace {

/*
 * tagSearchScan --
 *     Classifies a tagOrId: id, "all", a single tag or an expression
 *     (compiled here).
 */
int tagSearchScan(GcanvasRecord *canvas, Tcl_Obj *tagObj, TagSearch *s) {
  // Resetting the whole record clears any compiled expression and walk state left from earlier use
  // of the same record.
  const char *tag = Tcl_GetString(tagObj);
  *s = TagSearch();
  s->canvas = canvas;
  s->string = tag;
  // Only a string that strtoul consumes entirely without overflow is an id. With base 0, "0x1f"
  // and "017" are read as hex and octal, while "12abc" falls through and is treated as a tag.
  if (isdigit(static_cast<unsigned char>(tag[0]))) {
    char *end;
    errno = 0;
    unsigned long id = strtoul(tag, &end, 0);
    if (*end == '\0' && errno == 0) {
      s->id = id;
      s->type = SEARCH_ID;
      return TCL_OK;
    }
  }
  if (!*tag) {
    s->type = SEARCH_NONE;
    return TCL_OK;
  }
  const std::string &str = s->string;
  bool expr = false;
  // Quoted stretches are skipped, backslash escapes included, so operator characters inside quotes
  // do not make a string an expression. A quoted string with no operator outside the quotes stays
  // a plain tag, quotes and all.
  for (size_t i = 0; i < str.size() && !expr; i++) {
    if (str[i] == '"') {
      for (i++; i < str.size(); i++) {
        if (str[i] == '\\') {
          i++;
          continue;
        }
        if (str[i] == '"') break;
      }
    } else if ((str[i] == '&' && i + 1 < str.size() && str[i + 1] == '&') ||
               (str[i] == '|' && i + 1 < str.size() && str[i + 1] == '|') || str[i] == '^' ||
               str[i] == '!') {
      expr = true;
    }
  }
  s->tag = Tk_GetUid(tag);
  if (expr) {
    s->type = SEARCH_EXPR;
    s->stringIndex = 0;
    // The compiled expression remembers its source string's Uid. BIND uses that Uid to tell
    // whether the same expression is already stored on the canvas.
    s->expr.uid = s->tag;
    if (tagSearchScanExpr(canvas->c.interp, s, &s->expr) != TCL_OK) {
      s->type = SEARCH_NONE;
      return TCL_ERROR;
    }
    return TCL_OK;
  }
  // Plain tags and "all" need no compiling. "all" matches every item without looking at tags.
  s->type = s->tag == tagUids().all ? SEARCH_ALL : SEARCH_TAG;
  return TCL_OK;
}

bool matchesSearch(TagSearch *s, GcanvasItem *item) {
  if (s->type == SEARCH_TAG) return itemHasTag(item, s->tag);
  if (s->type == SEARCH_EXPR) {
    // The cursor is rewound because tagExprEval consumes the list as it evaluates.
    s->expr.index = 0;
    return tagExprEval(&s->expr, item) != 0;
  }
  return true;
}

GcanvasItem *tagSearchFirst(TagSearch *s) {
  GcanvasRecord *canvas = s->canvas;
  s->searchOver = 0;
  if (s->type == SEARCH_ID) {
    // hotPtr and hotPrevPtr cache the last id lookup. The cache is used only if the item's id
    // matches and hotPrevPtr still links directly to it. For the bottom item hotPrevPtr is null,
    // so a lookup of that id always goes to the hash table.
    GcanvasItem *item = canvas->hotPtr;
    GcanvasItem *last = canvas->hotPrevPtr;
    if (!item || static_cast<unsigned long>(item->id) != s->id || !last || last->nextPtr != item) {
      Tcl_HashEntry *entry = Tcl_FindHashEntry(
          &canvas->idTable, reinterpret_cast<char *>(static_cast<intptr_t>(s->id)));
      if (s->id > INT_MAX || !entry) {
        s->searchOver = 1;
        return nullptr;
      }
      item = static_cast<GcanvasItem *>(Tcl_GetHashValue(entry));
      last = item->prevPtr;
    }
    s->lastPtr = last;
    // An id yields one item, so tagSearchNext ends the walk at once.
    s->searchOver = 1;
    canvas->hotPtr = item;
    canvas->hotPrevPtr = last;
    return item;
  }
  if (s->type == SEARCH_NONE) {
    s->searchOver = 1;
    return nullptr;
  }
  GcanvasItem *last = nullptr;
  // Other kinds walk from firstItemPtr upward, so matches come in stacking order from the bottom.
  // This costs one pass over the item list per full walk.
  for (GcanvasItem *item = canvas->c.firstItemPtr; item; last = item, item = item->nextPtr) {
    if (matchesSearch(s, item)) {
      s->lastPtr = last;
      s->currentPtr = item;
      return item;
    }
  }
  s->lastPtr = last;
  s->searchOver = 1;
  return nullptr;
}

GcanvasItem *tagSearchNext(TagSearch *s) {
  if (s->searchOver) return nullptr;
  GcanvasItem *last = s->lastPtr;
  GcanvasItem *item;
  if (!last)
    item = s->canvas->c.firstItemPtr;
  else
    item = last->nextPtr;
  // Steps over the item returned last time, unless it has been unlinked. In that case
  // last->nextPtr is already its successor, and that successor is examined rather than skipped.
  if (item && item == s->currentPtr) {
    last = item;
    item = item->nextPtr;
  }
  for (; item; last = item, item = item->nextPtr) {
    if (matchesSearch(s, item)) {
      s->lastPtr = last;
      s->currentPtr = item;
      return item;
    }
  }
  s->lastPtr = last;
  s->searchOver = 1;
  return nullptr;
}

/* Iterates the items of a tagOrId; a compile error sets result and returns false. */
template <class Fn>
int forEachMatch(GcanvasRecord *canvas, Tcl_Obj *tagObj, Fn fn) {
  // The callback returns false to stop early. Callers that delete or relink items collect them
  // first, because the walk follows nextPtr links.
  TagSearch s;
  if (tagSearchScan(canvas, tagObj, &s) != TCL_OK) return TCL_ERROR;
  for (GcanvasItem *item = tagSearchFirst(&s); item; item = tagSearchNext(&s))
    if (!fn(item)) break;
  return TCL_OK;
}

// Returns the lowest match. A null result with *code TCL_OK means that nothing matched.
GcanvasItem *firstMatch(GcanvasRecord *canvas, Tcl_Obj *tagObj, int *code) {
  TagSearch s;
  *code = tagSearchScan(canvas, tagObj, &s);
  if (*code != TCL_OK) return nullptr;
  return tagSearchFirst(&s);
}

void addItemTag(Tcl_Interp *interp, GcanvasItem *item, Tk_Uid tag) {
  // A null tag is "find" mode: the item's id is appended to the interpreter result as a list
  // element instead of being tagged.
  if (!tag) {
    Tcl_AppendElement(interp, std::to_string(item->id).c_str());
    return;
  }
  // An item never carries the same tag twice.
  if (itemHasTag(item, tag)) return;
  // The array grows by five slots at a time; a full array of 3 becomes 8. The inline
  // staticTagSpace is never passed to ckfree.
  if (item->numTags == item->tagSpace) {
    int space = item->tagSpace + 5;
    Tk_Uid *newPtr = static_cast<Tk_Uid *>((void *)ckalloc(sizeof(Tk_Uid) * space));
    memcpy(newPtr, item->tagPtr, sizeof(Tk_Uid) * item->numTags);
    if (item->tagPtr != item->staticTagSpace) ckfree(reinterpret_cast<char *>(item->tagPtr));
    item->tagPtr = newPtr;
    item->tagSpace = space;
  }
  item->tagPtr[item->numTags++] = tag;
}

/*
 * findItems --
 *     The search commands shared by "find" (newTag NULL: ids into the
 *     result) and "addtag".
 */
int findItems(Tcl_Interp *interp, GcanvasRecord *canvas, int objc, Tcl_Obj *const objv[],
              Tcl_Obj *newTagObj, int first) {
  static const char *const options[] = {"above", "all", "below", "closest", "component",
                                        "enclosed", "overlapping", "withtag", nullptr};
  enum { ABOVE, ALL, BELOW, CLOSEST, COMPONENT, ENCLOSED, OVERLAPPING, WITHTAG };
  // Only "addtag" passes a tag. "find" passes null, which turns each addItemTag call into
  // appending an id to the result.
  Tk_Uid newTag = newTagObj ? Tk_GetUid(Tcl_GetString(newTagObj)) : nullptr;
  int index;
  if (Tcl_GetIndexFromObj(interp, objv[first], options, "search command", 0, &index) != TCL_OK)
    return TCL_ERROR;
  auto wrong = [&](const char *args) {
    Tcl_WrongNumArgs(interp, first + 1, objv, args);
    return TCL_ERROR;
  };
  ItemContainer *c = &canvas->c;
  switch (index) {
  case ABOVE: {
    // The search command's words start at objv[first], which is 2 for "find" and 3 for "addtag".
    // Every count check below is relative to it.
    if (objc != first + 2) return wrong("tagOrId");
    GcanvasItem *last = nullptr;
    // The last item the walk sees is the highest match, and the item directly above it is the
    // answer. If the highest match is the top item, nothing is returned.
    if (forEachMatch(canvas, objv[first + 1], [&](GcanvasItem *item) {
          last = item;
          return true;
        }) != TCL_OK)
      return TCL_ERROR;
    if (last && last->nextPtr) addItemTag(interp, last->nextPtr, newTag);
    return TCL_OK;
  }
  case ALL:
    if (objc != first + 1) return wrong("");
    for (GcanvasItem *item = c->firstItemPtr; item; item = item->nextPtr)
      addItemTag(interp, item, newTag);
    return TCL_OK;
  case BELOW: {
    if (objc != first + 2) return wrong("tagOrId");
    int code;
    // The first match is the lowest one, and the item directly below it is the answer.
    GcanvasItem *item = firstMatch(canvas, objv[first + 1], &code);
    if (code != TCL_OK) return TCL_ERROR;
    if (item && item->prevPtr) addItemTag(interp, item->prevPtr, newTag);
    return TCL_OK;
  }
  case CLOSEST: {
    if (objc < first + 3 || objc > first + 5) return wrong("x y ?halo? ?start?");
    double p[2], halo = 0;
    if (canvasGetCoordFromObj(interp, c, objv[first + 1], &p[0]) != TCL_OK ||
        canvasGetCoordFromObj(interp, c, objv[first + 2], &p[1]) != TCL_OK)
      return TCL_ERROR;
    // The point is given in world coordinates and is converted to canvas units before the distance
    // tests. The halo is used as parsed.
    worldToCanvas(c, p, p, 1);
    if (objc > first + 3) {
      if (canvasGetCoordFromObj(interp, c, objv[first + 3], &halo) != TCL_OK) return TCL_ERROR;
      if (halo < 0.0) {
        Tcl_ResetResult(interp);
        Tcl_AppendResult(interp, "can't have negative halo value \"",
                         Tcl_GetString(objv[first + 3]), "\"", nullptr);
        return TCL_ERROR;
      }
    }
    GcanvasItem *start = c->firstItemPtr;
    if (objc == first + 5) {
      int code;
      GcanvasItem *s = firstMatch(canvas, objv[first + 4], &code);
      if (code != TCL_OK) return TCL_ERROR;
      if (s) start = s;
    }
    while (start && itemIsHidden(canvas, start)) start = start->nextPtr;
    if (!start) return TCL_OK;
    auto dist = [&](GcanvasItem *item) {
      // An item type without a pointProc is treated as immeasurably far away, so it wins only if
      // no other candidate exists.
      double d = item->typePtr->pointProc ? item->typePtr->pointProc(c, item, p) : 1.0e36;
      d -= halo;
      return d < 0 ? 0.0 : d;
    };
    GcanvasItem *best = start;
    double closest = dist(start);
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    // Encloses the point at the current best distance plus the halo and one unit of slack. Items
    // whose boxes miss this square are skipped without calling pointProc. The values are saturated
    // to int range.
    auto square = [&]() {
      x1 = saturatingInt(p[0] - closest - halo - 1);
      y1 = saturatingInt(p[1] - closest - halo - 1);
      x2 = saturatingInt(p[0] + closest + halo + 1);
      y2 = saturatingInt(p[1] + closest + halo + 1);
    };
    // Capped so that the square's corners stay finite when the start item has no pointProc.
    if (closest > 1.0e30) closest = 1.0e30;
    square();
    GcanvasItem *item = start;
    while (true) {
      // The walk starts just above the start item and wraps around to the bottom, ending when it
      // returns to start. With items A, B, C and start B, the order is C, then A. Because of d <=
      // closest, a tie goes to the item visited later.
      item = item->nextPtr ? item->nextPtr : c->firstItemPtr;
      if (item == start) break;
      if (itemIsHidden(canvas, item)) continue;
      if (item->x1 >= x2 || item->x2 <= x1 || item->y1 >= y2 || item->y2 <= y1) continue;
      double d = dist(item);
      if (d <= closest) {
        closest = d;
        best = item;
        square();
      }
    }
    addItemTag(interp, best, newTag);
    return TCL_OK;
  }
  case COMPONENT: {
    if (objc != first + 2) return wrong("tagOrId");
    int code;
    GcanvasItem *item = firstMatch(canvas, objv[first + 1], &code);
    if (code != TCL_OK) return TCL_ERROR;
    // The component value comes from the lowest match; if its type has no getComponentProc, the
    // result is empty.
    if (item && item->typePtr->getComponentProc)
      Tcl_SetObjResult(interp, Tcl_NewIntObj(item->typePtr->getComponentProc(item)));
    return TCL_OK;
  }
  case ENCLOSED:
  case OVERLAPPING: {
    if (objc != first + 5) return wrong("x1 y1 x2 y2");
    double r[4];
    for (int i = 0; i < 4; i++)
      if (canvasGetCoordFromObj(interp, c, objv[first + 1 + i], &r[i]) != TCL_OK) return TCL_ERROR;
    // Corners may be given in any order and are swapped into min and max form.
    if (r[0] > r[2]) std::swap(r[0], r[2]);
    if (r[1] > r[3]) std::swap(r[1], r[3]);
    int enclosed = index == ENCLOSED;
    // A box one unit larger on each side, saturated to int, prefilters items by their bounding
    // boxes before areaProc is called.
    double x1 = saturatingInt(r[0] - 1.0), y1 = saturatingInt(r[1] - 1.0);
    double x2 = saturatingInt(r[2] + 1.0), y2 = saturatingInt(r[3] + 1.0);
    for (GcanvasItem *item = c->firstItemPtr; item; item = item->nextPtr) {
      if (itemIsHidden(canvas, item)) continue;
      if (item->x1 >= x2 || item->y1 >= y2 || item->x2 <= x1 || item->y2 <= y1) continue;
      if (!item->typePtr->areaProc) continue;
      // An areaProc result of at least 1 counts as enclosed, and at least 0 as overlapping. A
      // negative result never matches.
      if (item->typePtr->areaProc(c, item, r) >= enclosed) addItemTag(interp, item, newTag);
    }
    return TCL_OK;
  }
  case WITHTAG:
    if (objc != first + 2) return wrong("tagOrId");
    // Every match is tagged or listed, in stacking order from the bottom.
    return forEachMatch(canvas, objv[first + 1], [&](GcanvasItem *item) {
      addItemTag(interp, item, newTag);
      return true;
    });
  }
  return TCL_OK;
}

/* Moves the matching items, keeping order, to just above prev (NULL: bottom). */
int relinkItems(GcanvasRecord *canvas, Tcl_Obj *tagObj, GcanvasItem *prev) {
  // The matches are collected first because unlinking them during the walk would break its nextPtr
  // chain.
  std::vector<GcanvasItem *> moved;
  if (forEachMatch(canvas, tagObj, [&](GcanvasItem *item) {
        moved.push_back(item);
        return true;
      }) != TCL_OK)
    return TCL_ERROR;
  if (moved.empty()) return TCL_OK;
  ItemContainer *c = &canvas->c;
  for (GcanvasItem *item : moved) {
    // If the anchor item is itself being moved, the anchor steps down to its current predecessor.
    // Earlier moved items are already unlinked at that point, so that predecessor is not a moved
    // item. For A B C D, raising B and D with prev D first gives prev C, and the final order is A
    // C B D.
    if (item == prev) prev = prev->prevPtr;
    if (item->prevPtr) item->prevPtr->nextPtr = item->nextPtr;
    else c->firstItemPtr = item->nextPtr;
    if (item->nextPtr) item->nextPtr->prevPtr = item->prevPtr;
    else c->lastItemPtr = item->prevPtr;
    // The redraw is requested while the item still has its old place in the stack.
    eventuallyRedrawItem(canvas, item);
  }
  /* prev may itself have moved: find a surviving predecessor. */
  for (GcanvasItem *item : moved)
    if (prev == item) prev = nullptr;
  // next is the item the moved block must end up below. A null prev puts the block at the bottom.
  GcanvasItem *next = prev ? prev->nextPtr : c->firstItemPtr;
  GcanvasItem *before = prev;
  for (GcanvasItem *item : moved) {
    item->prevPtr = before;
    if (before) before->nextPtr = item;
    else c->firstItemPtr = item;
    before = item;
  }
  // before is never null here, because moved is not empty.
  before->nextPtr = next;
  if (next) next->prevPtr = before;
  else c->lastItemPtr = before;
  // Many prevPtr links changed, so the id-lookup cache is dropped rather than checked.
  canvas->hotPtr = nullptr;
  canvas->hotPrevPtr = nullptr;
  return TCL_OK;
}

/* Union of boxes of matching items; mode 0 world, 1 world less margins, 2 canvas, 3 window. */
int bboxCommand(GcanvasRecord *canvas, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[],
                int mode) {
  if (objc < 3) {
    Tcl_WrongNumArgs(interp, 2, objv, "tagOrId ?tagOrId ...?");
    return TCL_ERROR;
  }
  bool any = false;
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  for (int i = 2; i < objc; i++) {
    if (forEachMatch(canvas, objv[i], [&](GcanvasItem *item) {
          // Items with an empty or inverted box add nothing to the union.
          if (!(item->x1 < item->x2 && item->y1 < item->y2)) return true;
          double b[4] = {item->x1, item->y1, item->x2, item->y2};
          // Mode 1 shrinks each box by the item's margins on all four sides before the union is
          // taken.
          if (mode == 1) {
            b[0] += item->xMargin;
            b[1] += item->yMargin;
            b[2] -= item->xMargin;
            b[3] -= item->yMargin;
          }
          if (!any) {
            x1 = b[0]; y1 = b[1]; x2 = b[2]; y2 = b[3];
            any = true;
          } else {
            x1 = fmin(x1, b[0]); y1 = fmin(y1, b[1]);
            x2 = fmax(x2, b[2]); y2 = fmax(y2, b[3]);
          }
          return true;
        }) != TCL_OK)
      return TCL_ERROR;
  }
  // When no item has a box, the result stays empty rather than becoming four zeros.
  if (!any) return TCL_OK;
  double r[4] = {x1, y1, x2, y2};
  // Modes 0 and 1 convert the canvas-unit union to world coordinates. Mode 2 keeps canvas units.
  // Mode 3 only subtracts the scroll origin to give window coordinates.
  if (mode <= 1) {
    canvasRectToWorld(&canvas->c, x1, y1, x2, y2, r);
  } else if (mode == 3) {
    r[0] -= canvas->xOrigin;
    r[2] -= canvas->xOrigin;
    r[1] -= canvas->yOrigin;
    r[3] -= canvas->yOrigin;
  }
  char buffer[200];
  // %f prints each value with six decimals; four such numbers fit easily in the buffer.
  snprintf(buffer, sizeof buffer, "%f %f %f %f", r[0], r[1], r[2], r[3]);
  Tcl_SetObjResult(interp, Tcl_NewStringObj(buffer, -1));
  return TCL_OK;
}

Tcl_Obj *doubleObj(double v) { return Tcl_NewDoubleObj(v); }

}  // namespace

/*
 * deleteCanvasItem --
 *     Unlinks and frees one item, clearing every pointer that named it.
 */
void deleteCanvasItem(GcanvasRecord *canvas, GcanvasItem *item) {
  ItemContainer *c = &canvas->c;
  // The redraw is queued first, while the item's box and links are still valid.
  eventuallyRedrawItem(canvas, item);
  if (canvas->bindingTable) Tk_DeleteAllBindings(canvas->bindingTable, item);
  // Type-specific data is freed before the record is unlinked, so the type's deleteProc still sees
  // a fully linked item.
  if (item->typePtr->deleteProc) item->typePtr->deleteProc(c, item, c->display);
  Tcl_HashEntry *entry =
      Tcl_FindHashEntry(&canvas->idTable, reinterpret_cast<char *>(static_cast<intptr_t>(item->id)));
  if (entry) Tcl_DeleteHashEntry(entry);
  if (item->nextPtr) item->nextPtr->prevPtr = item->prevPtr;
  else c->lastItemPtr = item->prevPtr;
  if (item->prevPtr) item->prevPtr->nextPtr = item->nextPtr;
  else c->firstItemPtr = item->nextPtr;
  if (canvas->currentItemPtr == item) {
    canvas->currentItemPtr = nullptr;
    // The pointer item or the item about to become current is gone, so the current item must be
    // picked again.
    canvas->flags |= REPICK_NEEDED;
  }
  if (canvas->newCurrentPtr == item) {
    canvas->newCurrentPtr = nullptr;
    canvas->flags |= REPICK_NEEDED;
  }
  if (canvas->textInfo.focusItemPtr == item) canvas->textInfo.focusItemPtr = nullptr;
  if (canvas->textInfo.selItemPtr == item) canvas->textInfo.selItemPtr = nullptr;
  if (canvas->textInfo.anchorItemPtr == item) canvas->textInfo.anchorItemPtr = nullptr;
  // Clearing hotPtr is enough even when only hotPrevPtr named the item, because tagSearchFirst
  // consults the cache only when hotPtr is non-null.
  if (canvas->hotPtr == item || canvas->hotPrevPtr == item) canvas->hotPtr = nullptr;
  freeItemRecord(canvas, item);
}

/*
 * gcanvasInstanceCmd --
 *     The widget command of a gcanvas.
 */
int gcanvasInstanceCmd(ClientData clientData, Tcl_Interp *interp, int objc,
                       Tcl_Obj *const objv[]) {
  // Tcl_GetIndexFromObj maps each name to its position in this array. The enum below must list the
  // same names in the same order, and the static_assert checks the count.
  static const char *const options[] = {
      "addtag",  "area",     "assemble", "bbox",        "bind",          "canvasx", "canvasy",
      "centroid", "cget",    "configure", "coords",     "count",         "create",  "dbbox",
      "dchars",  "delete",   "disassemble", "dtag",     "find",          "focus",   "gettags",
      "group",   "icursor",  "index",    "insert",      "itemcget",      "itemconfigure",
      "langle",  "length",   "lower",    "mbbox",       "move",          "postscript",
      "raise",   "redraw",   "sbbox",    "scale",       "scan",          "select",  "type",
      "vangle",  "xview",    "yview",    nullptr};
  enum {
    ADDTAG, AREA, ASSEMBLE, BBOX, BIND, CANVASX, CANVASY, CENTROID, CGET, CONFIGURE, COORDS,
    COUNT, CREATE, DBBOX, DCHARS, DELETE, DISASSEMBLE, DTAG, FIND, FOCUS, GETTAGS, GROUP,
    ICURSOR, INDEX, INSERT, ITEMCGET, ITEMCONFIGURE, LANGLE, LENGTH, LOWER, MBBOX, MOVE,
    POSTSCRIPT, RAISE, REDRAW, SBBOX, SCALE, SCAN, SELECT, TYPE, VANGLE, XVIEW, YVIEW,
    SUBCOMMAND_COUNT
  };
  static_assert(SUBCOMMAND_COUNT == 43, "the widget command has 43 subcommands");
  GcanvasRecord *canvas = static_cast<GcanvasRecord *>(clientData);
  ItemContainer *c = &canvas->c;
  if (objc < 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "option ?arg arg ...?");
    return TCL_ERROR;
  }
  int index;
  if (Tcl_GetIndexFromObj(interp, objv[1], options, "option", 0, &index) != TCL_OK)
    return TCL_ERROR;
  // The window is gone, so the canvas is being destroyed; the command quietly does nothing.
  if (!canvas->c.tkwin) return TCL_OK;
  // The record is held until Tcl_Release below, so that scripts run by bindings or item procs
  // cannot free it mid-command. Every case therefore ends with break, never return.
  Tcl_Preserve(canvas);
  int result = TCL_OK;
  auto wrong = [&](const char *args) {
    Tcl_WrongNumArgs(interp, 2, objv, args);
    return TCL_ERROR;
  };
  switch (index) {
  case ADDTAG:
    if (objc < 4) { result = wrong("tag searchCommand ?arg arg ...?"); break; }
    result = findItems(interp, canvas, objc, objv, objv[2], 3);
    break;
  case AREA:
  case LENGTH:
  case CENTROID: {
    if (objc < 3) { result = wrong("tagOrId ?tagOrId ...?"); break; }
    double sum = 0, sx = 0, sy = 0;
    bool any = false;
    // Each tagOrId is searched in turn, and an item matched by several of them is counted once for
    // each. Items whose type lacks the measuring proc are skipped. If no item has the proc, the
    // result is empty.
    for (int i = 2; i < objc && result == TCL_OK; i++) {
      result = forEachMatch(canvas, objv[i], [&](GcanvasItem *item) {
        GcanvasItemType *t = item->typePtr;
        if (index == AREA && t->areaMeasureProc) {
          sum += t->areaMeasureProc(c, item);
          any = true;
        } else if (index == LENGTH && t->lengthProc) {
          sum += t->lengthProc(c, item);
          any = true;
        } else if (index == CENTROID && t->centroidProc) {
          double x = 0, y = 0;
          // The centroid is the mean of the item centroids weighted by the value each centroidProc
          // returns. The third list element is the total weight.
          double w = t->centroidProc(c, item, &x, &y);
          sum += w;
          sx += w * x;
          sy += w * y;
          any = true;
        }
        return true;
      });
    }
    if (result != TCL_OK || !any) break;
    if (index == CENTROID) {
      /* All weights zero (lines only): the weighted mean is undefined, give none. */
      if (sum == 0) break;
      Tcl_Obj *list = Tcl_NewObj();
      Tcl_ListObjAppendElement(nullptr, list, doubleObj(sx / sum));
      Tcl_ListObjAppendElement(nullptr, list, doubleObj(sy / sum));
      // When my is positive, the sign of the summed weight is negated, and AREA's sum below is
      // negated the same way.
      Tcl_ListObjAppendElement(nullptr, list, doubleObj(c->my > 0 ? -sum : sum));
      Tcl_SetObjResult(interp, list);
    } else {
      Tcl_SetObjResult(interp, doubleObj(index == AREA && c->my > 0 ? -sum : sum));
    }
    break;
  }
  case ASSEMBLE: {
    if (objc < 5) { result = wrong("object type id ..."); break; }
    RAMOBJ *object = nullptr;
    // After this open succeeds, every exit path below calls closeObject.
    if (openObject(interp, OBJ_SHAPE, Tcl_GetString(objv[2]), &object) != TCL_OK) {
      result = TCL_ERROR;
      break;
    }
    int type = objectTypeFromName(Tcl_GetString(objv[3]));
    const VectorOps *ops = static_cast<const VectorOps *>(object->ops.methods);
    if (type < 0) {
      Tcl_ResetResult(interp);
      Tcl_AppendResult(interp, "Invalid object type. Should be", nullptr);
      for (int i = 0; objectTypeNameAt(i); i++)
        Tcl_AppendResult(interp, " ", objectTypeNameAt(i), nullptr);
      closeObject(object);
      result = TCL_ERROR;
      break;
    }
    // An object without a payload gets one of the requested type created, so the type check below
    // can pass.
    if (!object->payload && ops) ops->newPayload(object, type, nullptr, nullptr, 0);
    if (!object->ops.type || object->ops.type(object) != type) {
      Tcl_SetObjResult(interp,
                       Tcl_NewStringObj("The object is different from the specified type", -1));
      closeObject(object);
      result = TCL_ERROR;
      break;
    }
    // Only these three object types are written. Others give a message with TCL_OK and no records.
    if (type != 0x100 && type != 0x200 && type != 0x400) {
      Tcl_SetObjResult(interp, Tcl_NewStringObj("Not implemented yet.", -1));
      closeObject(object);
      break;
    }
    int written = 0;
    for (int i = 4; i < objc && result == TCL_OK; i++) {
      result = forEachMatch(canvas, objv[i], [&](GcanvasItem *item) {
        GcanvasItemType *t = item->typePtr;
        // Items of another object type, or without vertex access, are skipped. Each remaining item
        // becomes one record holding its vertices and the lengths of its parts.
        if (itemObjectType(item) != type || !t->getVerticesProc || !t->getPartCountsProc)
          return true;
        double *vertices = nullptr;
        int *counts = nullptr;
        int n = t->getVerticesProc(item, &vertices);
        int parts = t->getPartCountsProc(item, &counts);
        /* The store keeps each part's length (the file's starts are made on save). */
        std::vector<int32_t> lengths(counts, counts + (parts > 0 ? parts : 0));
        if (ops && ops->addRecord(object, -1, vertices, n, lengths.data(), parts, nullptr, nullptr,
                                  nullptr))
          written++;
        return true;
      });
    }
    closeObject(object);
    if (result == TCL_OK) Tcl_SetObjResult(interp, Tcl_NewIntObj(written));
    break;
  }
  case BBOX:
    result = bboxCommand(canvas, interp, objc, objv, 0);
    break;
  case DBBOX:
    result = bboxCommand(canvas, interp, objc, objv, 1);
    break;
  case MBBOX:
    result = bboxCommand(canvas, interp, objc, objv, 2);
    break;
  case SBBOX:
    result = bboxCommand(canvas, interp, objc, objv, 3);
    break;
  case BIND: {
    if (objc < 3 || objc > 5) { result = wrong("tagOrId ?sequence? ?command?"); break; }
    ClientData object = nullptr;
    TagSearch search;
    if (tagSearchScan(canvas, objv[2], &search) != TCL_OK) { result = TCL_ERROR; break; }
    // An id binds to the item record itself, so that id must exist now. Any other form binds to
    // the Uid of the whole string, even when no item carries it yet.
    if (search.type == SEARCH_ID) {
      Tcl_HashEntry *entry =
          search.id > INT_MAX ? nullptr
                              : Tcl_FindHashEntry(&canvas->idTable, reinterpret_cast<char *>(
                                                                        static_cast<intptr_t>(search.id)));
      if (!entry) {
        Tcl_ResetResult(interp);
        Tcl_AppendResult(interp, "item \"", Tcl_GetString(objv[2]), "\" doesn't exist", nullptr);
        result = TCL_ERROR;
        break;
      }
      object = Tcl_GetHashValue(entry);
    } else {
      object = const_cast<char *>(Tk_GetUid(Tcl_GetString(objv[2])));
    }
    if (!canvas->bindingTable) canvas->bindingTable = Tk_CreateBindingTable(interp);
    if (objc == 5) {
      const char *script = Tcl_GetString(objv[4]);
      // An empty script deletes the binding for that sequence.
      if (!*script) {
        result = Tk_DeleteBinding(interp, canvas->bindingTable, object, Tcl_GetString(objv[3]));
        break;
      }
      if (search.type == SEARCH_EXPR) {
        // A copy of a compiled expression is kept on the canvas, once per distinct expression
        // string, so it outlives this call. freeTagExprs releases the list.
        TagExpr *known = canvas->bindTagExprs;
        while (known && known->uid != search.expr.uid) known = known->next;
        if (!known) {
          TagExpr *expr = new TagExpr(search.expr);
          expr->next = canvas->bindTagExprs;
          canvas->bindTagExprs = expr;
        }
      }
      // A leading '+' appends the script to an existing binding instead of replacing it.
      int append = script[0] == '+';
      if (append) script++;
      unsigned long mask =
          Tk_CreateBinding(interp, canvas->bindingTable, object, Tcl_GetString(objv[3]), script,
                           append);
      if (mask == 0) {
        result = TCL_ERROR;
        break;
      }
      // Bindings for any event outside key, button, motion, enter, leave and virtual events are
      // created and then removed again, and the command reports an error.
      if (mask & ~static_cast<unsigned long>(
                      Button1MotionMask | Button2MotionMask | Button3MotionMask |
                      Button4MotionMask | Button5MotionMask | ButtonPressMask |
                      ButtonReleaseMask | EnterWindowMask | LeaveWindowMask | KeyPressMask |
                      KeyReleaseMask | PointerMotionMask | VirtualEventMask)) {
        Tk_DeleteBinding(interp, canvas->bindingTable, object, Tcl_GetString(objv[3]));
        Tcl_ResetResult(interp);
        Tcl_AppendResult(interp, "requested illegal events; ",
                         "only key, button, motion, enter, leave, and virtual ",
                         "events may be used", nullptr);
        result = TCL_ERROR;
      }
    } else if (objc == 4) {
      const char *command =
          Tk_GetBinding(interp, canvas->bindingTable, object, Tcl_GetString(objv[3]));
      // A null binding with an empty result means there is no binding, so the answer is empty. A
      // non-empty result means Tk reported an error.
      if (!command) {
        const char *msg = Tcl_GetStringResult(interp);
        if (*msg) result = TCL_ERROR;
        else Tcl_ResetResult(interp);
      } else {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(command, -1));
      }
    } else {
      // With only the tagOrId given, the result lists every sequence bound to it.
      Tk_GetAllBindings(interp, canvas->bindingTable, object);
    }
    break;
  }
  case CANVASX:
  case CANVASY: {
    bool isX = index == CANVASX;
    if (objc != 3 && objc != 4) { result = wrong(isX ? "screenx ?gridspacing?" : "screeny ?gridspacing?"); break; }
    double screen, grid = 0;
    if (canvasScreenDistance(interp, c->tkwin, Tcl_GetString(objv[2]), true, &screen) != TCL_OK ||
        (objc == 4 && canvasGetCoordFromObj(interp, c, objv[3], &grid) != TCL_OK)) {
      result = TCL_ERROR;
      break;
    }
    // A whole screen pixel, as Tk's canvas takes it; the sum in doubles.
    double pixel = pixelRound(screen);
    // The rounded screen distance is shifted by the scroll origin and offset and then divided by
    // the axis scale, giving a world coordinate.
    double v = isX ? (pixel + canvas->xOrigin + c->xOffset) / c->mx
                   : (pixel + canvas->yOrigin + c->yOffset) / c->my;
    if (grid > 0) {
      // Rounds to the nearest grid multiple, with halves going away from zero. With grid 10, 17
      // gives 20 and -17 gives -20.
      if (v >= 0) v = grid * trunc(v / grid + 0.5);
      else v = -grid * trunc(-v / grid + 0.5);
    }
    Tcl_SetObjResult(interp, doubleObj(v));
    break;
  }
  case CGET:
    if (objc != 3) { result = wrong("option"); break; }
    result = Tk_ConfigureValue(interp, c->tkwin, gcanvasConfigSpecs,
                               reinterpret_cast<char *>(canvas), Tcl_GetString(objv[2]), 0);
    break;
  case CONFIGURE:
    if (objc == 2)
      result = Tk_ConfigureInfo(interp, c->tkwin, gcanvasConfigSpecs,
                                reinterpret_cast<char *>(canvas), nullptr, 0);
    else if (objc == 3)
      result = Tk_ConfigureInfo(interp, c->tkwin, gcanvasConfigSpecs,
                                reinterpret_cast<char *>(canvas), Tcl_GetString(objv[2]), 0);
    else
      result = configureGcanvas(interp, canvas, objc - 2, objv + 2, TK_CONFIG_ARGV_ONLY);
    break;
  case COORDS: {
    if (objc < 3) { result = wrong("tagOrId ?x y x y ...?"); break; }
    GcanvasItem *item = firstMatch(canvas, objv[2], &result);
    // Only the lowest match is used. No match, or a type without a coordProc, gives an empty
    // result.
    if (result != TCL_OK || !item || !item->typePtr->coordProc) break;
    // Setting coordinates redraws twice, once over the old extent and once over the new one. A
    // plain query redraws nothing.
    if (objc != 3) eventuallyRedrawItem(canvas, item);
    result = item->typePtr->coordProc(interp, c, item, objc - 3, objv + 3);
    if (objc != 3) eventuallyRedrawItem(canvas, item);
    break;
  }
  case COUNT: {
    if (objc < 3) { result = wrong("all or type id ..."); break; }
    int n = 0;
    // With a single word after "count", every item is counted whatever that word is.
    if (objc == 3) {
      for (GcanvasItem *item = c->firstItemPtr; item; item = item->nextPtr) n++;
    } else {
      int type = objectTypeFromName(Tcl_GetString(objv[2]));
      if (type < 0) {
        Tcl_ResetResult(interp);
        Tcl_AppendResult(interp, "Invalid object type. Should be", nullptr);
        for (int i = 0; objectTypeNameAt(i); i++)
          Tcl_AppendResult(interp, " ", objectTypeNameAt(i), nullptr);
        result = TCL_ERROR;
        break;
      }
      if (type != 0x100 && type != 0x200 && type != 0x400) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("Not implemented yet.", -1));
        break;
      }
      // Only matches of the given object type are counted; an item matched by several tagOrIds is
      // counted each time.
      for (int i = 3; i < objc && result == TCL_OK; i++)
        result = forEachMatch(canvas, objv[i], [&](GcanvasItem *item) {
          if (itemObjectType(item) == type) n++;
          return true;
        });
      if (result != TCL_OK) break;
    }
    Tcl_SetObjResult(interp, Tcl_NewIntObj(n));
    break;
  }
  case CREATE: {
    if (objc < 3) { result = wrong("type ?arg arg ...?"); break; }
    const char *word = Tcl_GetString(objv[2]);
    size_t length = strlen(word);
    GcanvasItemType *match = nullptr;
    int matches = 0;
    // Type names match by prefix. An exact name wins at once even if it is also the prefix of
    // another type. Otherwise exactly one type must start with the word, and an empty word is
    // refused.
    for (GcanvasItemType *t = getItemTypes(); t; t = t->nextPtr) {
      if (strncmp(word, t->name, length) == 0) {
        if (t->name[length] == '\0') {
          match = t;
          matches = 1;
          break;
        }
        match = t;
        matches++;
      }
    }
    if (matches != 1 || length == 0) {
      Tcl_ResetResult(interp);
      Tcl_AppendResult(interp, "unknown or ambiguous item type \"", word, "\"", nullptr);
      result = TCL_ERROR;
      break;
    }
    GcanvasItem *item = newItemHeader(canvas, match);
    // The item is not linked yet, so a failed create only needs the record freed.
    if (match->createProc(interp, c, item, objc - 3, objv + 3) != TCL_OK) {
      freeItemRecord(canvas, item);
      result = TCL_ERROR;
      break;
    }
    if (!c->tkwin) {
      /* A script run by the new item destroyed the canvas. */
      if (match->deleteProc) match->deleteProc(c, item, c->display);
      freeItemRecord(canvas, item);
      Tcl_SetObjResult(interp,
                       Tcl_NewStringObj("the canvas was destroyed while the item was created", -1));
      result = TCL_ERROR;
      break;
    }
    // The item joins the stack only after both checks pass; its id is the result.
    linkNewItem(canvas, item);
    Tcl_SetObjResult(interp, Tcl_NewIntObj(item->id));
    break;
  }
  case DCHARS:
  case INSERT: {
    bool insert = index == INSERT;
    if (insert ? objc != 5 : (objc != 4 && objc != 5)) {
      result = wrong(insert ? "tagOrId beforeThis string" : "tagOrId first ?last?");
      break;
    }
    int code = TCL_OK;
    result = forEachMatch(canvas, objv[2], [&](GcanvasItem *item) {
      GcanvasItemType *t = item->typePtr;
      // Items whose type lacks the index proc or the needed edit proc are skipped silently.
      if (!t->indexProc || !(insert ? (void *)t->insertProc : (void *)t->dCharsProc)) return true;
      int first, last;
      // Each item parses the index itself, because indices such as "end" depend on the item's
      // contents. A parse error stops the walk and becomes the command's result.
      if (t->indexProc(interp, c, item, objv[3], &first) != TCL_OK) {
        code = TCL_ERROR;
        return false;
      }
      last = first;
      if (!insert && objc == 5 && t->indexProc(interp, c, item, objv[4], &last) != TCL_OK) {
        code = TCL_ERROR;
        return false;
      }
      /* Inserted text is laid out in a font made with cairo and fontconfig. */
      if (insert && textItemLabel(item) && requireLibrary(interp, kLazyCairo) != TCL_OK) {
        code = TCL_ERROR;
        return false;
      }
      // The type's edit proc may set ITEM_DONT_REDRAW to say it has already queued its own redraw.
      // Otherwise both the box from before the edit and the new box are repainted. The flag is
      // cleared again afterwards.
      item->redrawFlags &= ~ITEM_DONT_REDRAW;
      double x1 = item->x1, y1 = item->y1, x2 = item->x2, y2 = item->y2;
      if (insert) t->insertProc(c, item, first, objv[4]);
      else t->dCharsProc(c, item, first, last);
      if (!(item->redrawFlags & ITEM_DONT_REDRAW)) {
        eventuallyRedrawArea(canvas, x1, y1, x2, y2, 1);
        eventuallyRedrawItem(canvas, item);
      }
      item->redrawFlags &= ~ITEM_DONT_REDRAW;
      return true;
    });
    if (result == TCL_OK) result = code;
    break;
  }
  case DELETE:
    // Each tagOrId is searched only after the previous one's items are deleted. Matches are
    // collected first because deleting during the walk would unlink the items the walk stands on.
    for (int i = 2; i < objc && result == TCL_OK; i++) {
      std::vector<GcanvasItem *> doomed;
      result = forEachMatch(canvas, objv[i], [&](GcanvasItem *item) {
        doomed.push_back(item);
        return true;
      });
      for (GcanvasItem *item : doomed) deleteCanvasItem(canvas, item);
    }
    break;
  case DISASSEMBLE:
    for (int i = 2; i < objc && result == TCL_OK; i++) {
      std::vector<GcanvasItem *> items;
      result = forEachMatch(canvas, objv[i], [&](GcanvasItem *item) {
        if (item->typePtr->disassembleProc) items.push_back(item);
        return true;
      });
      // The first failing disassembleProc stops the remaining calls, and its result becomes the
      // command's.
      for (GcanvasItem *item : items)
        if (result == TCL_OK) result = item->typePtr->disassembleProc(interp, c, item);
    }
    break;
  case DTAG: {
    if (objc != 3 && objc != 4) { result = wrong("tagOrId ?tagToDelete?"); break; }
    // Without a second word, the tagOrId itself is the tag removed.
    Tk_Uid tag = Tk_GetUid(Tcl_GetString(objv[objc == 4 ? 3 : 2]));
    result = forEachMatch(canvas, objv[2], [&](GcanvasItem *item) {
      // A match is replaced by the last tag, so tag order can change: [a, b, c] less a becomes [c,
      // b]. The walk runs downward, so the tag moved in has already been checked, and every copy
      // of the tag is removed.
      for (int i = item->numTags - 1; i >= 0; i--) {
        if (item->tagPtr[i] == tag) {
          item->tagPtr[i] = item->tagPtr[item->numTags - 1];
          item->numTags--;
        }
      }
      return true;
    });
    break;
  }
  case FIND:
    if (objc < 3) { result = wrong("searchCommand ?arg arg ...?"); break; }
    result = findItems(interp, canvas, objc, objv, nullptr, 2);
    break;
  case FOCUS: {
    if (objc > 3) { result = wrong("?tagOrId?"); break; }
    GcanvasItem *focus = canvas->textInfo.focusItemPtr;
    if (objc == 2) {
      // With no argument, the result is the focus item's id, or empty when nothing has focus.
      if (focus) Tcl_SetObjResult(interp, Tcl_NewIntObj(focus->id));
      break;
    }
    // The old focus item is redrawn so that its insertion cursor disappears.
    if (focus) eventuallyRedrawItem(canvas, focus);
    if (!*Tcl_GetString(objv[2])) {
      canvas->textInfo.focusItemPtr = nullptr;
      break;
    }
    GcanvasItem *found = nullptr;
    // Focus goes to the lowest match that has an icursorProc. If no match has one, the focus is
    // left as it was.
    result = forEachMatch(canvas, objv[2], [&](GcanvasItem *item) {
      if (item->typePtr->icursorProc) {
        found = item;
        return false;
      }
      return true;
    });
    if (result != TCL_OK || !found) break;
    canvas->textInfo.focusItemPtr = found;
    // The new focus item needs repainting only while the canvas holds keyboard focus.
    if (canvas->textInfo.gotFocus) eventuallyRedrawItem(canvas, found);
    break;
  }
  case GETTAGS: {
    if (objc != 3) { result = wrong("tagOrId"); break; }
    GcanvasItem *item = firstMatch(canvas, objv[2], &result);
    if (result != TCL_OK || !item) break;
    Tcl_Obj *list = Tcl_NewObj();
    // The tags are listed in stored order, which dtag can rearrange.
    for (int i = 0; i < item->numTags; i++)
      Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(item->tagPtr[i], -1));
    Tcl_SetObjResult(interp, list);
    break;
  }
  case GROUP: {
    if (objc < 4) { result = wrong("tagOrId command ?arg ...?"); break; }
    // The word is first looked up as an item name. A named member is handed, with its own record,
    // to its group's memberCmdProc. Otherwise the word is a tagOrId, and its lowest match must
    // itself provide a groupCmdProc.
    Tcl_HashEntry *entry = Tcl_FindHashEntry(&canvas->nameTable, Tcl_GetString(objv[2]));
    GcanvasItem *member = nullptr, *group = nullptr;
    if (entry) {
      member = static_cast<GcanvasItem *>(Tcl_GetHashValue(entry));
      group = member->group ? member->group : member;
      if (!group->typePtr->memberCmdProc) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("Invalid item command", -1));
        result = TCL_ERROR;
        break;
      }
      eventuallyRedrawItem(canvas, group);
      result = group->typePtr->memberCmdProc(interp, c, member, objc - 3, objv + 3);
      eventuallyRedrawItem(canvas, group);
    } else {
      group = firstMatch(canvas, objv[2], &result);
      if (result != TCL_OK || !group) break;
      if (!group->typePtr->groupCmdProc) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("Invalid item command", -1));
        result = TCL_ERROR;
        break;
      }
      eventuallyRedrawItem(canvas, group);
      result = group->typePtr->groupCmdProc(interp, c, group, objc - 3, objv + 3);
      eventuallyRedrawItem(canvas, group);
    }
    // A group command may change what lies under the pointer, so a repick is requested even when
    // the proc reported an error.
    canvas->flags |= REPICK_NEEDED;
    break;
  }
  case ICURSOR: {
    if (objc != 4) { result = wrong("tagOrId index"); break; }
    int code = TCL_OK;
    // Every matching item that supports cursors gets its cursor set. The first index that fails to
    // parse stops the walk and becomes the result.
    result = forEachMatch(canvas, objv[2], [&](GcanvasItem *item) {
      GcanvasItemType *t = item->typePtr;
      if (!t->indexProc || !t->icursorProc) return true;
      int at;
      if (t->indexProc(interp, c, item, objv[3], &at) != TCL_OK) {
        code = TCL_ERROR;
        return false;
      }
      t->icursorProc(c, item, at);
      if (item == canvas->textInfo.focusItemPtr && canvas->textInfo.cursorOn)
        eventuallyRedrawItem(canvas, item);
      return true;
    });
    if (result == TCL_OK) result = code;
    break;
  }
  case INDEX: {
    if (objc != 4) { result = wrong("tagOrId string"); break; }
    GcanvasItem *found = nullptr;
    // The index is computed on the lowest match that can parse indices. Having no such item is an
    // error.
    result = forEachMatch(canvas, objv[2], [&](GcanvasItem *item) {
      if (item->typePtr->indexProc) {
        found = item;
        return false;
      }
      return true;
    });
    if (result != TCL_OK) break;
    if (!found) {
      Tcl_ResetResult(interp);
      Tcl_AppendResult(interp, "can't find an indexable item \"", Tcl_GetString(objv[2]), "\"",
                       nullptr);
      result = TCL_ERROR;
      break;
    }
    int at;
    result = found->typePtr->indexProc(interp, c, found, objv[3], &at);
    if (result == TCL_OK) Tcl_SetObjResult(interp, Tcl_NewIntObj(at));
    break;
  }
  case ITEMCGET: {
    if (objc != 4) { result = wrong("tagOrId option"); break; }
    // Only the lowest match is queried.
    GcanvasItem *item = firstMatch(canvas, objv[2], &result);
    if (result != TCL_OK || !item) break;
    result = Tk_ConfigureValue(interp, c->tkwin, item->typePtr->configSpecs,
                               reinterpret_cast<char *>(item), Tcl_GetString(objv[3]), 0);
    break;
  }
  case ITEMCONFIGURE: {
    if (objc < 3) { result = wrong("tagOrId ?option value ...?"); break; }
    int code = TCL_OK;
    result = forEachMatch(canvas, objv[2], [&](GcanvasItem *item) {
      // The query forms answer from the first match only. The set form configures every match in
      // order and stops at the first one whose configProc fails.
      if (objc == 3) {
        code = Tk_ConfigureInfo(interp, c->tkwin, item->typePtr->configSpecs,
                                  reinterpret_cast<char *>(item), nullptr, 0);
        return false;
      }
      if (objc == 4) {
        code = Tk_ConfigureInfo(interp, c->tkwin, item->typePtr->configSpecs,
                                  reinterpret_cast<char *>(item), Tcl_GetString(objv[3]), 0);
        return false;
      }
      eventuallyRedrawItem(canvas, item);
      code = item->typePtr->configProc(interp, c, item, objc - 3, objv + 3,
                                         TK_CONFIG_ARGV_ONLY);
      eventuallyRedrawItem(canvas, item);
      canvas->flags |= REPICK_NEEDED;
      return code == TCL_OK;
    });
    if (result == TCL_OK) result = code;
    break;
  }
  case LANGLE:
  case VANGLE: {
    bool line = index == LANGLE;
    if (objc < 4) {
      result = wrong(line ? "tagOrId pIndex ?pIndex...?" : "tagOrId vertexindex ?vertexindex...?");
      break;
    }
    GcanvasItem *found = nullptr;
    // The angles come from the lowest match whose type has the needed proc; if there is none, the
    // result is empty.
    result = forEachMatch(canvas, objv[2], [&](GcanvasItem *item) {
      if (line ? item->typePtr->langleProc != nullptr : item->typePtr->vangleProc != nullptr) {
        found = item;
        return false;
      }
      return true;
    });
    if (result != TCL_OK || !found) break;
    Tcl_Obj *list = Tcl_NewObj();
    // The list is installed as the result first and filled in place. A parse error replaces it
    // with the error message.
    Tcl_SetObjResult(interp, list);
    for (int i = 3; i < objc; i++) {
      if (line) {
        double position, x = 0, y = 0;
        if (Tcl_GetDoubleFromObj(interp, objv[i], &position) != TCL_OK) {
          result = TCL_ERROR;
          break;
        }
        // For langle, each position gives three values: the angle and the x and y where it was
        // measured. For vangle, each vertex index gives one angle.
        double angle = found->typePtr->langleProc(c, found, position, &x, &y);
        Tcl_ListObjAppendElement(nullptr, list, doubleObj(angle));
        Tcl_ListObjAppendElement(nullptr, list, doubleObj(x));
        Tcl_ListObjAppendElement(nullptr, list, doubleObj(y));
      } else {
        int vertex;
        if (Tcl_GetIntFromObj(interp, objv[i], &vertex) != TCL_OK) {
          result = TCL_ERROR;
          break;
        }
        Tcl_ListObjAppendElement(nullptr, list,
                                 doubleObj(found->typePtr->vangleProc(c, found, vertex)));
      }
    }
    break;
  }
  case LOWER: {
    if (objc != 3 && objc != 4) { result = wrong("tagOrId ?belowThis?"); break; }
    GcanvasItem *prev = nullptr;
    if (objc == 4) {
      GcanvasItem *below = firstMatch(canvas, objv[3], &result);
      if (result != TCL_OK) break;
      if (!below) {
        Tcl_ResetResult(interp);
        Tcl_AppendResult(interp, "tag \"", Tcl_GetString(objv[3]), "\" doesn't match any items",
                         nullptr);
        break;
      }
      // The moved items are placed just under the lowest match of belowThis.
      prev = below->prevPtr;
    }
    result = relinkItems(canvas, objv[2], prev);
    break;
  }
  case RAISE: {
    if (objc != 3 && objc != 4) { result = wrong("tagOrId ?aboveThis?"); break; }
    // By default the items go to the top. With aboveThis, they go just above its highest match.
    GcanvasItem *prev = c->lastItemPtr;
    if (objc == 4) {
      prev = nullptr;
      result = forEachMatch(canvas, objv[3], [&](GcanvasItem *item) {
        prev = item;
        return true;
      });
      if (result != TCL_OK) break;
      if (!prev) {
        Tcl_ResetResult(interp);
        Tcl_AppendResult(interp, "tagOrId \"", Tcl_GetString(objv[3]),
                         "\" doesn't match any items", nullptr);
        result = TCL_ERROR;
        break;
      }
    }
    result = relinkItems(canvas, objv[2], prev);
    break;
  }
  case MOVE: {
    if (objc != 5) { result = wrong("tagOrId xAmount yAmount"); break; }
    double dx, dy;
    if (canvasGetCoordFromObj(interp, c, objv[3], &dx) != TCL_OK ||
        canvasGetCoordFromObj(interp, c, objv[4], &dy) != TCL_OK) {
      result = TCL_ERROR;
      break;
    }
    // Each match is redrawn over its old and its new area, and a repick is requested because items
    // moved under the pointer.
    result = forEachMatch(canvas, objv[2], [&](GcanvasItem *item) {
      eventuallyRedrawItem(canvas, item);
      item->typePtr->translateProc(c, item, dx, dy);
      eventuallyRedrawItem(canvas, item);
      canvas->flags |= REPICK_NEEDED;
      return true;
    });
    break;
  }
  case POSTSCRIPT:
    result = postscriptCmd(canvas, interp, objc, objv);
    break;
  case REDRAW:
    result = redrawCmd(canvas, interp, objc, objv);
    break;
  case SCALE: {
    if (objc != 7) { result = wrong("tagOrId xOrigin yOrigin xScale yScale"); break; }
    double ox, oy, sx, sy;
    if (canvasGetCoordFromObj(interp, c, objv[3], &ox) != TCL_OK ||
        canvasGetCoordFromObj(interp, c, objv[4], &oy) != TCL_OK ||
        Tcl_GetDoubleFromObj(interp, objv[5], &sx) != TCL_OK ||
        Tcl_GetDoubleFromObj(interp, objv[6], &sy) != TCL_OK) {
      result = TCL_ERROR;
      break;
    }
    // Scale factors of zero are refused before any item is touched.
    if (sx == 0.0 || sy == 0.0) {
      Tcl_SetObjResult(interp, Tcl_NewStringObj("scale factor cannot be zero", -1));
      result = TCL_ERROR;
      break;
    }
    result = forEachMatch(canvas, objv[2], [&](GcanvasItem *item) {
      eventuallyRedrawItem(canvas, item);
      item->typePtr->scaleProc(c, item, ox, oy, sx, sy);
      eventuallyRedrawItem(canvas, item);
      canvas->flags |= REPICK_NEEDED;
      return true;
    });
    break;
  }
  case SCAN:
    result = scanCmd(canvas, interp, objc, objv);
    break;
  case SELECT: {
    if (objc < 3 || objc > 5) { result = wrong("option ?tagOrId? ?arg?"); break; }
    static const char *const selOptions[] = {"adjust", "clear", "from", "item", "to", nullptr};
    int sel;
    if (Tcl_GetIndexFromObj(interp, objv[2], selOptions, "select option", 0, &sel) != TCL_OK) {
      result = TCL_ERROR;
      break;
    }
    GcanvasTextInfo &ti = canvas->textInfo;
    // The selOptions indices are 0 adjust, 1 clear, 2 from, 3 item and 4 to.
    if (sel == 1) {  /* clear */
      if (objc != 3) { result = wrong("clear"); break; }
      if (ti.selItemPtr) eventuallyRedrawItem(canvas, ti.selItemPtr);
      ti.selItemPtr = nullptr;
      break;
    }
    if (sel == 3) {  /* item */
      if (objc != 3) { result = wrong("item"); break; }
      if (ti.selItemPtr) Tcl_SetObjResult(interp, Tcl_NewIntObj(ti.selItemPtr->id));
      break;
    }
    /* As Tk's canvas says it, "to" keeps two words. */
    if (objc != 5) {
      result = wrong(sel == 0 ? "adjust tagOrId index" : sel == 2 ? "from tagOrId index" : "tagOrId index");
      break;
    }
    GcanvasItem *found = nullptr;
    // The lowest match that can both index and select is used. Having none is an error.
    result = forEachMatch(canvas, objv[3], [&](GcanvasItem *item) {
      if (item->typePtr->indexProc && item->typePtr->selectionProc) {
        found = item;
        return false;
      }
      return true;
    });
    if (result != TCL_OK) break;
    if (!found) {
      Tcl_ResetResult(interp);
      Tcl_AppendResult(interp, "can't find an indexable and selectable item \"",
                       Tcl_GetString(objv[3]), "\"", nullptr);
      result = TCL_ERROR;
      break;
    }
    int at;
    if (found->typePtr->indexProc(interp, c, found, objv[4], &at) != TCL_OK) {
      result = TCL_ERROR;
      break;
    }
    // "from" sets only the anchor; the selection itself is unchanged.
    if (sel == 2) {  /* from */
      ti.anchorItemPtr = found;
      ti.selectAnchor = at;
      break;
    }
    // If the click is below the middle of the current selection, the anchor moves to its upper
    // end, and otherwise to its lower end. With a selection from 4 to 10, the middle is 7, so
    // index 5 sets the anchor to 11. On any other item, adjust acts like "to".
    if (sel == 0 && ti.selItemPtr == found) {  /* adjust: move the far end */
      if (at < (ti.selectFirst + ti.selectLast) / 2) ti.selectAnchor = ti.selectLast + 1;
      else ti.selectAnchor = ti.selectFirst;
    }
    canvasSelectTo(canvas, found, at);
    break;
  }
  case TYPE: {
    if (objc != 3) { result = wrong("tag"); break; }
    // The name reported is that of the lowest match's type; with no match, the result is empty.
    GcanvasItem *item = firstMatch(canvas, objv[2], &result);
    if (result == TCL_OK && item)
      Tcl_SetObjResult(interp, Tcl_NewStringObj(item->typePtr->name, -1));
    break;
  }
  case XVIEW:
  case YVIEW:
    // One helper serves both axes; the last argument says whether it is the y axis.
    result = xviewCmd(canvas, interp, objc, objv, index == YVIEW);
    break;
  }
  // Pairs with Tcl_Preserve above and is reached on every path after the dispatch.
  Tcl_Release(canvas);
  return result;
}

}  // namespace vesk
