technique T { pass P { CullMode = CCW; VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
