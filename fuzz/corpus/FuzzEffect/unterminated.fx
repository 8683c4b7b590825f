technique T { pass P { CullMode = ; } 
