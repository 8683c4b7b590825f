// Effect.fx -- placeholder until the effect lands.
