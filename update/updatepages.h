#pragma once

// Registers the creators of the update pages ("update_list", "update") with
// the page factory.
void registerUpdatePages();
