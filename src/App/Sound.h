// Sound.h -- audio start-up.
#pragma once

// Starts OpenAL through ALUT and makes the looping test source.
void InitSound();
