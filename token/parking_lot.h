// The parking lot both programs ask for unless told otherwise, apart from the token request so
// that a front-end naming it does not compile the JSON library with it.
#pragma once

constexpr int kDefaultParkingLot = 12345;
