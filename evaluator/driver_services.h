// The evaluator's services to the render driver and the start-up tables of
// the effect language (see evaluator/driver_services.cpp).
#pragma once

// Fills language/driver.h's services record and language/compile.h's
// start-up table builders with the evaluator's functions. Called once at
// start-up, before the first effect is loaded.
void install_evaluator_driver_services();
