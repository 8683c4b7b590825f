float4 f() : COLOR0 { return 0; }
technique A
{
 pass { ZEnable = FALSE; AlphaRef = 0x10; }
}
