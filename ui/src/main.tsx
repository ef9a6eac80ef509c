import './styles/index.css';
import { startWindowRoot } from './views/WindowRoot';

startWindowRoot(document.getElementById('root')!);
