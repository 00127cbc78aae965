/*
 * meter.cpp --
 *     The progress meter and the run status.  Long native operations move
 *     the application's meter (".status.info.meter") in whole steps and
 *     poll the run status, which the user's pause and abort buttons set.
 *     Also which module runs: the scripts of the meter and of the events
 *     serviced meanwhile run outside it.
 */
#include <errno.h>
#include <limits.h>
#include <stddef.h>
#include <vector>

#include "core/core.h"
#include "vesk/meter.h"

namespace {

/* The meter increment, 0..0.5; 0 switches the meter off. */
float meterStep = 0.05f;
/* 0 nothing to do, 1 keep events serviced, 2 pause, 3 abort. */
int runStatus = 0;

/* The running modules, innermost last: each run's number, or 0 where a
   script runs outside them. */
std::vector<int> moduleRuns;
int lastModuleRun = 0;

/* Scripts evaluated for the meter and the run status run outside the
   module that moves the meter (events serviced do: tclUpdate). */
struct OutsideModules {
  OutsideModules() { vesk::beginOutsideModules(); }
  ~OutsideModules() { vesk::endOutsideModules(); }
  OutsideModules(const OutsideModules &) = delete;
  OutsideModules &operator=(const OutsideModules &) = delete;
};

bool meterActive(Tcl_Interp *interp) {
  return interp && !Tcl_InterpDeleted(interp) && meterStep != 0.0f;
}

/*
 * Evaluates a meter script in the stdio interpreter.  The meter only
 * shows progress: whatever it does (a missing or failing procedure) leaves
 * the interpreter's result and error state as the running job had them.
 */
int evalMeterScript(Tcl_Interp *interp, const char *script, int length) {
  OutsideModules outside;
  errno = 0;
  Tcl_Preserve(interp);
  Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
  int code = Tcl_EvalEx(interp, script, length, TCL_EVAL_GLOBAL);
  Tcl_RestoreInterpState(interp, state);
  Tcl_Release(interp);
  return code;
}

/*
 * Whether a step of the meter is worth evaluating: its procedure is
 * defined, or the step starts a run.  An undefined procedure goes through
 * Tcl's "unknown", which costs as much as a small module's whole work each
 * time; the first step still does, so a procedure that "unknown" auto-loads
 * is there for the rest of the run.  A step left out answers as the failed
 * evaluation would.
 */
bool meterStepEvaluated(Tcl_Interp *interp, float fraction) {
  Tcl_CmdInfo info;
  return fraction == 0.0f || Tcl_GetCommandInfo(interp, "::meter.set", &info) != 0;
}

}  // namespace

namespace vesk {

float getMeterStep() { return meterStep; }

/* Values that are not at least 0 (NaN too) give 0; above 0.5 gives 0.5. */
void setMeterStep(double step) {
  if (!(step >= 0.0)) step = 0.0;
  if (step > 0.5) step = 0.5;
  meterStep = static_cast<float>(step);
}

int getRunStatus() { return runStatus; }

void setRunStatus(long status) {
  runStatus = status < 0 ? 0 : status > 3 ? 3 : static_cast<int>(status);
}

/*
 * pollStatus --
 *     Once a run status has been set, services pending events (where the
 *     user's buttons run) and then evaluates "vesk.pause" or "vesk.abort"
 *     for a status of 2 or 3.
 * Results:      the run status after that; 0 at once while none is set.
 */
int pollStatus() {
  Tcl_Interp *interp = getStdioInterp();
  if (!interp || Tcl_InterpDeleted(interp) || runStatus == 0) return 0;
  tclUpdate(nullptr, 0xffff);
  interp = getStdioInterp();
  if (!interp || Tcl_InterpDeleted(interp)) return runStatus;
  int status = runStatus;
  if (status == 2) evalMeterScript(interp, "vesk.pause", -1);
  else if (status == 3) evalMeterScript(interp, "vesk.abort", -1);
  return runStatus;
}

/*
 * beginModuleRun, endModuleRun --
 *     Around the run of a module: its number (never 0, never reused while
 *     the process lives), and the end of that run.
 */
int beginModuleRun() {
  lastModuleRun = lastModuleRun == INT_MAX ? 1 : lastModuleRun + 1;
  moduleRuns.push_back(lastModuleRun);
  return lastModuleRun;
}

/* Outside every module is run 0 on the same stack. */
void endModuleRun(int run) {
  for (size_t i = moduleRuns.size(); i-- > 0;) {
    if (moduleRuns[i] == run) {
      moduleRuns.erase(moduleRuns.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
}

void beginOutsideModules() { moduleRuns.push_back(0); }

void endOutsideModules() { endModuleRun(0); }

int currentModuleRun() { return moduleRuns.empty() ? 0 : moduleRuns.back(); }

}  // namespace vesk

/*
 * meterReset --
 *     Evaluates "meter.reset .status.info.meter" in the stdio interpreter.
 * Results:      the script's code; 0 with no interpreter or no meter step.
 */
int meterReset(void) {
  Tcl_Interp *interp = vesk::getStdioInterp();
  if (!meterActive(interp)) return 0;
  return evalMeterScript(interp, fmt("meter.reset .status.info.meter"), -1);
}

/*
 * meterSet --
 *     Evaluates "meter.set .status.info.meter fraction message" in the
 *     stdio interpreter, the fraction printed with "%f" and the message
 *     as one list element; past a run's first step, only while a
 *     "meter.set" is defined.
 * Results:      the script's code (TCL_ERROR for a step left out); 0 with
 *     no interpreter or no meter step.
 */
int meterSet(const char *message, float fraction) {
  Tcl_Interp *interp = vesk::getStdioInterp();
  if (!meterActive(interp)) return 0;
  if (!meterStepEvaluated(interp, fraction)) {
    errno = 0;
    return TCL_ERROR;
  }
  Tcl_DString command;
  Tcl_DStringInit(&command);
  Tcl_DStringAppend(&command, fmt("meter.set .status.info.meter %f", static_cast<double>(fraction)),
                    -1);
  Tcl_DStringAppendElement(&command, message ? message : "");
  int code = evalMeterScript(interp, Tcl_DStringValue(&command), Tcl_DStringLength(&command));
  Tcl_DStringFree(&command);
  return code;
}

float meterInc(void) {
  return meterStep;
}
