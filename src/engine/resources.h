#pragma once
// The engine's own scripts (":/engine/..."). Internal to the engine layer.
namespace engine {

// Makes the engine's resource bundle readable; safe to call again.
void initEngineResources();

} // namespace engine
