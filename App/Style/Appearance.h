#pragma once

// Light or dark: what every colour of the windows is resolved for.
enum class Appearance { light, dark };
