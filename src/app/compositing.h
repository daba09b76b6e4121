#pragma once
// Qt Quick composites the engine's view of each page. The engine draws pages
// without the GPU, so Qt Quick needs no OpenGL either: with its software
// scene graph a machine whose OpenGL fails (a loaded machine, a remote X
// server) still shows the pages, where Qt Quick would otherwise end the
// program or leave the window black.

// Before the application object exists.
void chooseSoftwareCompositing();
