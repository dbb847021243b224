export const productName = "kivo";
